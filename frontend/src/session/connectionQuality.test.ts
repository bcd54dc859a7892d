import { describe, expect, it } from 'vitest';
import { readConnectionQuality, unknownQuality, type StatsReportLike } from './connectionQuality';

type Entry = Record<string, unknown>;

const report = (...entries: Entry[]): StatsReportLike => new Map(entries.map((entry, i) => [String(entry.id ?? `x${i}`), entry]));

const candidate = (id: string, side: 'local' | 'remote', candidateType: string): Entry => ({ id, type: `${side}-candidate`, candidateType });

const pair = (fields: Entry = {}): Entry => ({
  id: 'P1',
  type: 'candidate-pair',
  localCandidateId: 'L1',
  remoteCandidateId: 'R1',
  state: 'succeeded',
  nominated: true,
  currentRoundTripTime: 0.0234,
  ...fields,
});

const transport = (fields: Entry = {}): Entry => ({ id: 'T1', type: 'transport', selectedCandidatePairId: 'P1', ...fields });

// The entries of a Chromium-like report at `timestamp` with `bytes` received on its transport.
const sampleEntries = (bytes: number, timestamp: number, local = 'host', remote = 'srflx'): Entry[] => [
  transport({ bytesReceived: bytes, timestamp }),
  pair({ bytesReceived: bytes, timestamp }),
  candidate('L1', 'local', local),
  candidate('R1', 'remote', remote),
];
const sample = (...args: Parameters<typeof sampleEntries>) => report(...sampleEntries(...args));

describe('the path of the selected pair', () => {
  it.each([
    ['host to server-reflexive is direct', 'host', 'srflx', 'direct'],
    ['peer-reflexive on both sides is direct', 'prflx', 'prflx', 'direct'],
    ['a relayed local candidate goes through TURN', 'relay', 'host', 'relayed'],
    ['a relayed remote candidate goes through TURN', 'host', 'relay', 'relayed'],
  ])('%s', (_name, local, remote, path) => {
    expect(readConnectionQuality(null, sample(0, 1000, local, remote)).path).toBe(path);
  });

  it('a candidate missing from the report leaves the path unknown unless the other side is a relay', () => {
    const withoutLocal = (remote: string) => report(transport(), pair(), candidate('R1', 'remote', remote));
    expect(readConnectionQuality(null, withoutLocal('host')).path).toBeNull();
    expect(readConnectionQuality(null, withoutLocal('relay')).path).toBe('relayed');
  });

  it('the pair named by the transport wins over another working pair listed before it', () => {
    const other = [
      pair({ id: 'P0', localCandidateId: 'L0', remoteCandidateId: 'R0', currentRoundTripTime: 0.5 }),
      candidate('L0', 'local', 'relay'),
      candidate('R0', 'remote', 'relay'),
    ];
    const current = report(...other, ...sampleEntries(0, 1000));
    expect(readConnectionQuality(null, current)).toEqual({ roundTripMs: 23, receivedKbitPerSecond: null, path: 'direct' });
  });

  it('without a transport, the selected pair is used, else the nominated one that succeeded', () => {
    const candidates = [candidate('L1', 'local', 'host'), candidate('R1', 'remote', 'relay')];
    const selected = report(pair({ id: 'P0', nominated: false, selected: false, currentRoundTripTime: 0.3 }), pair({ selected: true }), ...candidates);
    expect(readConnectionQuality(null, selected)).toEqual({ roundTripMs: 23, receivedKbitPerSecond: null, path: 'relayed' });
    const nominated = report(pair({ id: 'P0', state: 'in-progress', currentRoundTripTime: 0.3 }), pair(), ...candidates);
    expect(readConnectionQuality(null, nominated).roundTripMs).toBe(23);
  });

  it.each([
    ['an empty report', report()],
    ['a transport naming a pair that is not there', report(transport(), candidate('L1', 'local', 'host'))],
    ['only pairs still being checked', report(pair({ state: 'in-progress' }), pair({ id: 'P2', nominated: false }))],
    ['a transport whose pair name is not a text', report(transport({ selectedCandidatePairId: 7 }), pair({ nominated: false }))],
  ])('%s gives no figures', (_name, current) => {
    expect(readConnectionQuality(current, current)).toEqual(unknownQuality);
  });

  it('tolerates entries that are not objects', () => {
    const odd: StatsReportLike = { get: () => undefined, forEach: (callback) => [null, 'text', 3].forEach(callback) };
    expect(readConnectionQuality(odd, odd)).toEqual(unknownQuality);
  });
});

describe('round-trip time', () => {
  it.each([
    ['seconds become whole milliseconds', 0.0234, 23],
    ['zero is a figure', 0, 0],
    ['missing', undefined, null],
    ['not a number', '0.02', null],
    ['negative', -1, null],
    ['infinite', Infinity, null],
  ])('%s', (_name, seconds, ms) => {
    const current = report(transport(), pair({ currentRoundTripTime: seconds }), candidate('L1', 'local', 'host'), candidate('R1', 'remote', 'host'));
    expect(readConnectionQuality(null, current).roundTripMs).toBe(ms);
  });
});

describe('received bit rate', () => {
  it.each([
    ['250 000 bytes in one second', sample(1_000_000, 1000), sample(1_250_000, 2000), 2000],
    ['over two seconds after a missed sample', sample(1_000_000, 1000), sample(1_250_000, 3000), 1000],
    ['nothing received is zero, not unknown', sample(500, 1000), sample(500, 2000), 0],
    ['the first sample has nothing to compare with', null, sample(1_250_000, 2000), null],
    ['a counter that started again', sample(9_000_000, 1000), sample(1_000, 2000), null],
    ['two samples of the same moment', sample(1_000_000, 1000), sample(1_250_000, 1000), null],
    ['a sample older than the one before', sample(1_000_000, 2000), sample(1_250_000, 1000), null],
    ['a transport not in the earlier sample', report(pair()), sample(1_250_000, 2000), null],
  ])('%s', (_name, previous, current, kbit) => {
    expect(readConnectionQuality(previous, current).receivedKbitPerSecond).toBe(kbit);
  });

  it("uses the transport's counters, which keep counting when ICE moves to another pair", () => {
    const before = report(transport({ bytesReceived: 100_000, timestamp: 1000 }), pair({ bytesReceived: 100_000, timestamp: 1000 }));
    const after = report(
      transport({ bytesReceived: 225_000, timestamp: 2000, selectedCandidatePairId: 'P2' }),
      pair({ id: 'P2', bytesReceived: 5_000, timestamp: 2000 }),
    );
    expect(readConnectionQuality(before, after).receivedKbitPerSecond).toBe(1000);
  });

  it("counts on the pair when there is no transport or it has no counters", () => {
    const before = report(transport(), pair({ bytesReceived: 0, timestamp: 1000 }));
    const after = report(transport(), pair({ bytesReceived: 12_500, timestamp: 1500 }));
    expect(readConnectionQuality(before, after).receivedKbitPerSecond).toBe(200);
    const firefox = (bytes: number, timestamp: number) => report(pair({ selected: true, bytesReceived: bytes, timestamp }));
    expect(readConnectionQuality(firefox(0, 1000), firefox(12_500, 2000)).receivedKbitPerSecond).toBe(100);
  });
});
