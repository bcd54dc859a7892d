// The viewer canvas as the tests read it: colours, pixels and where a host pixel is shown.
export const hex = (rgb) => `#${rgb.map((c) => c.toString(16).padStart(2, '0')).join('')}`;
export const near = (a, b, tolerance = 40) => a.every((value, i) => Math.abs(value - b[i]) <= tolerance);

// One pixel of the viewer's canvas, in the host screen's pixel coordinates.
export function canvasPixel(page, px, py) {
  return page.evaluate(
    ([px, py]) => {
      const canvas = document.querySelector('[data-testid="viewer-canvas"]');
      if (!canvas || canvas.width === 0) return null;
      const probe = document.createElement('canvas');
      probe.width = 1;
      probe.height = 1;
      const context = probe.getContext('2d');
      context.drawImage(canvas, px, py, 1, 1, 0, 0, 1, 1);
      return [...context.getImageData(0, 0, 1, 1).data.slice(0, 3)];
    },
    [px, py],
  );
}

// Where a host pixel is shown on the viewer's page (the picture is letterboxed).
export function pagePointOf(page, px, py) {
  return page.evaluate(
    ([px, py]) => {
      const canvas = document.querySelector('[data-testid="viewer-canvas"]');
      const box = canvas.getBoundingClientRect();
      const scale = Math.min(box.width / canvas.width, box.height / canvas.height);
      const left = box.left + (box.width - canvas.width * scale) / 2;
      const top = box.top + (box.height - canvas.height * scale) / 2;
      return { x: left + (px + 0.5) * scale, y: top + (py + 0.5) * scale };
    },
    [px, py],
  );
}
