// One pixel of an XWD image, as Xvfb keeps its screen with -fbdir (Xvfb_screen0): the
// header's fields are 32-bit big-endian; the pixels follow the header and the colour map, in
// the byte order and with the channel masks the header names (TrueColor screens only).
export function readXwdPixel(data, x, y) {
  const field = (index) => data.readUInt32BE(index * 4);
  const headerSize = field(0);
  const [width, height] = [field(4), field(5)];
  const byteOrder = field(7); // 0: least significant byte first
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const visualClass = field(13);
  const masks = [field(14), field(15), field(16)];
  const colourCount = field(19);
  if (visualClass !== 4 && visualClass !== 5) throw new Error(`XWD visual class ${visualClass} is not TrueColor`);
  if (bitsPerPixel !== 32) throw new Error(`XWD with ${bitsPerPixel} bits per pixel`);
  if (x < 0 || y < 0 || x >= width || y >= height) throw new Error(`(${x}, ${y}) is outside ${width}x${height}`);
  const offset = headerSize + colourCount * 12 + y * bytesPerLine + x * 4;
  const value = byteOrder === 0 ? data.readUInt32LE(offset) : data.readUInt32BE(offset);
  return masks.map((mask) => {
    const shift = Math.log2(mask & -mask);
    return ((value & mask) >>> shift) & 0xff;
  });
}
