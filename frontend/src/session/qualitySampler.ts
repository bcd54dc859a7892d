// The viewer's connection figures, sampled from its peer connection once a second. Each
// sample is read against the one before it from the same connection; a connection that
// cannot be read shows unknown figures and is reported once, not every second.
import { readConnectionQuality, unknownQuality, type ConnectionQuality, type StatsReportLike } from './connectionQuality';
import { errorText } from './peer';

export interface StatsSource {
  getStats(): Promise<StatsReportLike>;
}

export interface QualitySamplerDeps {
  log(text: string): void;
  changed(): void;
}

type Reading = { report: StatsReportLike; figures: ConnectionQuality } | { error: unknown };

export class QualitySampler {
  figures: ConnectionQuality = unknownQuality;
  private previous: { source: StatsSource; report: StatsReportLike } | null = null;
  // The sample on its way; one overtaken by clear() or by another connection's is dropped.
  private pending: { source: StatsSource } | null = null;
  private failing = false;

  constructor(private readonly deps: QualitySamplerDeps) {}

  async sample(source: StatsSource): Promise<void> {
    // A slow answer is not asked for again on top of itself.
    if (this.pending?.source === source) return;
    const ticket = { source };
    this.pending = ticket;
    const reading = await this.read(source);
    if (this.pending !== ticket) return;
    this.pending = null;
    if ('error' in reading) {
      this.figures = unknownQuality;
      if (!this.failing) this.deps.log(`Bağlantı kalitesi okunamadı: ${errorText(reading.error)}`);
      this.failing = true;
    } else {
      this.figures = reading.figures;
      this.previous = { source, report: reading.report };
      this.failing = false;
    }
    this.deps.changed();
  }

  // Not a connected viewer (any more): nothing to show, and the next connection starts
  // from its own first sample.
  clear(): void {
    this.figures = unknownQuality;
    this.previous = null;
    this.pending = null;
    this.failing = false;
  }

  // A report the browser could not give, or one that is not a report, is an error.
  private async read(source: StatsSource): Promise<Reading> {
    try {
      const report = await source.getStats();
      const previous = this.previous?.source === source ? this.previous.report : null;
      return { report, figures: readConnectionQuality(previous, report) };
    } catch (error) {
      return { error };
    }
  }
}
