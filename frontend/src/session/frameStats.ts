// Frames and bytes counted between one-second ticks: drawn frames on a viewer, sent
// frames on a host.

export interface StatsFigures {
  fps: number;
  kb: number;
}

export class FrameStats {
  frames = 0;
  bytes = 0;

  count(byteLength: number): void {
    this.frames += 1;
    this.bytes += byteLength;
  }

  // The last second's figures; the counters start again from zero.
  tick(): StatsFigures {
    const figures = { fps: this.frames, kb: Math.round(this.bytes / 1024) };
    this.reset();
    return figures;
  }

  reset(): void {
    this.frames = 0;
    this.bytes = 0;
  }
}

// The "Yayın bekleniyor..." placeholder over the viewer's canvas: shown while not
// connected; while connected until a second with frames, and again after four silent
// seconds once frames have arrived.
export class WaitingPlaceholder {
  visible = true;
  private framesSeen = false;
  private silentSeconds = 0;

  setConnected(connected: boolean): void {
    if (connected) return;
    this.visible = true;
    this.framesSeen = false;
    this.silentSeconds = 0;
  }

  report(fps: number, connected: boolean): void {
    if (!connected) return this.setConnected(false);
    if (fps > 0) {
      this.visible = false;
      this.framesSeen = true;
      this.silentSeconds = 0;
      return;
    }
    if (!this.framesSeen) return;
    this.silentSeconds += 1;
    if (this.silentSeconds >= 4) this.visible = true;
  }
}
