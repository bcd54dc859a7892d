// What a page's peer connection is doing, for a session that does not connect: states,
// ICE user fragments and certificate fingerprints of both descriptions, every candidate
// pair with its checks, and the remote candidates as signalled.
export function peerReport(page) {
  return page
    .evaluate(async () => {
      const pc = window.parluneSession?.peerConnection;
      if (!pc) return 'no peer connection';
      const ufrag = (sdp) => (sdp ?? '').match(/a=ice-ufrag:(\S+)/)?.[1];
      const fingerprint = (sdp) => (sdp ?? '').match(/a=fingerprint:\S+ (\S{11})/)?.[1];
      const stats = await pc.getStats();
      const byId = new Map();
      stats.forEach((report) => byId.set(report.id, report));
      const describe = (c) => (c ? `${c.candidateType}/${c.protocol} ${c.address ?? '?'}:${c.port}` : '-');
      const lines = [
        `state ${pc.connectionState}, ICE ${pc.iceConnectionState}`,
        `ufrag local ${ufrag(pc.localDescription?.sdp)} remote ${ufrag(pc.remoteDescription?.sdp)}`,
        `fingerprint local ${fingerprint(pc.localDescription?.sdp)} remote ${fingerprint(pc.remoteDescription?.sdp)}`,
      ];
      stats.forEach((r) => {
        if (r.type !== 'candidate-pair') return;
        lines.push(
          `pair ${r.state} nominated=${r.nominated} ${describe(byId.get(r.localCandidateId))} -> ${describe(byId.get(r.remoteCandidateId))}` +
            ` requests ${r.requestsSent} sent/${r.requestsReceived} received, responses ${r.responsesSent} sent/${r.responsesReceived} received`,
        );
      });
      lines.push(...(pc.remoteDescription?.sdp ?? '').split('\r\n').filter((line) => line.startsWith('a=candidate')));
      return lines.join('\n');
    })
    .catch((error) => `no report: ${error.message}`);
}
