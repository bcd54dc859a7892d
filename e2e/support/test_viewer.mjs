// A viewer of another implementation, as a plain page in its own headless Chromium: it
// speaks to the signaling server itself and offers what the user interface never does
// (a relay-only "tcp" offer, or a "udp" offer that cannot connect).
import { chromium } from 'playwright-core';
import { chromiumPath } from './processes.mjs';

export async function startTestViewer(server) {
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    args: ['--no-sandbox', '--disable-gpu', '--disable-features=WebRtcHideLocalIpsWithMdns'],
  });
  const page = await browser.newPage();
  // A page of the server's own origin may open its WebSocket (no local network check).
  await page.goto(`${server.http}/ice.php`);
  const code = await page.evaluate(async (url) => {
    const state = { messages: [], received: [], myCode: '' };
    window.viewer = state;
    const ws = new WebSocket(url);
    state.ws = ws;
    ws.onmessage = (event) => {
      for (const line of String(event.data).split('\n').filter(Boolean)) {
        const message = JSON.parse(line);
        state.messages.push(message);
        if (message.type === 'welcome') state.myCode = message.payload.id;
        if (message.type === 'answer' && state.pc && state.pc.signalingState !== 'stable') void state.pc.setRemoteDescription(message.payload);
        if (message.type === 'ice-candidate' && state.pc) void state.pc.addIceCandidate(message.payload).catch(() => {});
      }
    };
    state.send = (message) => ws.send(JSON.stringify(message));
    // An offer to `to` over a peer connection with these ICE servers and policy.
    state.offer = async (to, mode, iceServers, policy, requireConsent) => {
      state.pc?.close();
      const pc = new RTCPeerConnection({ iceServers, iceTransportPolicy: policy });
      state.pc = pc;
      const channel = pc.createDataChannel('parlune-screen');
      channel.binaryType = 'arraybuffer';
      state.channel = channel;
      state.received = [];
      channel.onmessage = (event) => state.received.push(typeof event.data === 'string' ? event.data : `binary:${event.data.byteLength}`);
      pc.onicecandidate = (event) => {
        if (event.candidate && event.candidate.candidate) state.send({ type: 'ice-candidate', to, payload: event.candidate.toJSON() });
      };
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      state.send({ type: 'offer', to, payload: { mode, description: { type: offer.type, sdp: offer.sdp }, requireConsent } });
    };
    state.selectedPair = async () => {
      const stats = await state.pc.getStats();
      let pair;
      stats.forEach((report) => {
        if (report.type === 'transport' && report.selectedCandidatePairId) pair = stats.get(report.selectedCandidatePairId);
      });
      if (!pair) return null;
      return { local: stats.get(pair.localCandidateId)?.candidateType, remote: stats.get(pair.remoteCandidateId)?.candidateType };
    };
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error('signaling connection failed'));
    });
    for (let i = 0; i < 100 && !state.myCode; i++) await new Promise((r) => setTimeout(r, 100));
    return state.myCode;
  }, server.url);
  return {
    code,
    page,
    offer: (to, mode, iceServers, policy, requireConsent) =>
      page.evaluate(([a, b, c, d, e]) => window.viewer.offer(a, b, c, d, e), [to, mode, iceServers, policy, requireConsent]),
    received: () => page.evaluate(() => window.viewer.received),
    connectionState: () => page.evaluate(() => window.viewer.pc?.connectionState ?? 'none'),
    selectedPair: () => page.evaluate(() => window.viewer.selectedPair()),
    stop: () => browser.close().catch(() => {}),
  };
}
