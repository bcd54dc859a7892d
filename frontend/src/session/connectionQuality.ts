// The viewer's connection figures read from two successive WebRTC statistics reports:
// round-trip time of the pair ICE uses, bit rate received between the two reports, and
// whether the pair goes through a TURN relay. A figure the reports cannot give is null.

// What the session reads of a report; the browser's RTCStatsReport and a Map of entries fit.
export interface StatsReportLike {
  get(id: string): unknown;
  forEach(callback: (entry: unknown) => void): void;
}

export type NetworkPath = 'direct' | 'relayed';

export interface ConnectionQuality {
  roundTripMs: number | null;
  receivedKbitPerSecond: number | null;
  path: NetworkPath | null;
}

export const unknownQuality: ConnectionQuality = { roundTripMs: null, receivedKbitPerSecond: null, path: null };

type StatsEntry = Record<string, unknown>;

function entryOf(value: unknown): StatsEntry | null {
  return value !== null && typeof value === 'object' ? (value as StatsEntry) : null;
}

function entryById(report: StatsReportLike, id: unknown, type: string): StatsEntry | null {
  if (typeof id !== 'string') return null;
  const entry = entryOf(report.get(id));
  return entry?.type === type ? entry : null;
}

function numberField(entry: StatsEntry | null, name: string): number | null {
  const value = entry?.[name];
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

// The pair ICE sends on, and the entry whose byte counters cover it. Chromium names the
// pair in its transport, which also counts the bytes of every pair the transport used;
// without a transport the pair that is selected (Firefox) or nominated and working is it.
function selectedPair(report: StatsReportLike): { pair: StatsEntry; counters: StatsEntry } | null {
  const transports: StatsEntry[] = [];
  const pairs: StatsEntry[] = [];
  report.forEach((value) => {
    const entry = entryOf(value);
    if (entry?.type === 'transport') transports.push(entry);
    else if (entry?.type === 'candidate-pair') pairs.push(entry);
  });
  for (const transport of transports) {
    const pair = entryById(report, transport.selectedCandidatePairId, 'candidate-pair');
    if (pair) return { pair, counters: numberField(transport, 'bytesReceived') === null ? pair : transport };
  }
  const pair =
    pairs.find((candidate) => candidate.selected === true) ??
    pairs.find((candidate) => candidate.nominated === true && candidate.state === 'succeeded');
  return pair ? { pair, counters: pair } : null;
}

function pathOf(report: StatsReportLike, pair: StatsEntry): NetworkPath | null {
  const ends = [
    entryById(report, pair.localCandidateId, 'local-candidate'),
    entryById(report, pair.remoteCandidateId, 'remote-candidate'),
  ];
  if (ends.some((candidate) => candidate?.candidateType === 'relay')) return 'relayed';
  // A side whose candidate is not in the report could still be a relay.
  return ends.every((candidate) => typeof candidate?.candidateType === 'string') ? 'direct' : null;
}

// Bytes over time between the same counters in both reports. The first report, a counter
// that started again (a new transport under the same name) and two reports of the same
// moment give no rate.
function receivedRate(previous: StatsReportLike | null, counters: StatsEntry): number | null {
  if (!previous || typeof counters.id !== 'string' || typeof counters.type !== 'string') return null;
  const before = entryById(previous, counters.id, counters.type);
  const bytes = numberField(counters, 'bytesReceived');
  const bytesBefore = numberField(before, 'bytesReceived');
  const time = numberField(counters, 'timestamp');
  const timeBefore = numberField(before, 'timestamp');
  if (bytes === null || bytesBefore === null || time === null || timeBefore === null) return null;
  if (bytes < bytesBefore || time <= timeBefore) return null;
  // Bytes per millisecond times eight is kilobits per second.
  return Math.round(((bytes - bytesBefore) * 8) / (time - timeBefore));
}

export function readConnectionQuality(previous: StatsReportLike | null, current: StatsReportLike): ConnectionQuality {
  const selected = selectedPair(current);
  if (!selected) return unknownQuality;
  const seconds = numberField(selected.pair, 'currentRoundTripTime');
  return {
    roundTripMs: seconds === null || seconds < 0 ? null : Math.round(seconds * 1000),
    receivedKbitPerSecond: receivedRate(previous, selected.counters),
    path: pathOf(current, selected.pair),
  };
}
