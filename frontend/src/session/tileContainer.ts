// The TILE container: "TILE", a 16-bit tile count, then per tile x, y, width, height (16
// bits each), the image kind (8 bits: 1 PNG, otherwise JPEG) and the data length (32
// bits), all big-endian, followed by the data.

export interface TileRecord {
  x: number;
  y: number;
  width: number;
  height: number;
  kind: number;
  data: Uint8Array;
}

const tileHeaderBytes = 13;

export function isTileContainer(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && bytes[0] === 84 && bytes[1] === 73 && bytes[2] === 76 && bytes[3] === 69;
}

// Every record, or an error for a container that ends inside one.
export function readTileContainer(bytes: Uint8Array): TileRecord[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.length < 6) throw new RangeError(`tile container too short: ${bytes.length} bytes`);
  const count = view.getUint16(4);
  const tiles: TileRecord[] = [];
  let offset = 6;
  for (let i = 0; i < count; i++) {
    if (offset + tileHeaderBytes > bytes.length) {
      throw new RangeError(`tile ${i} header ends at ${offset + tileHeaderBytes}, container has ${bytes.length} bytes`);
    }
    const x = view.getUint16(offset);
    const y = view.getUint16(offset + 2);
    const width = view.getUint16(offset + 4);
    const height = view.getUint16(offset + 6);
    const kind = view.getUint8(offset + 8);
    const length = view.getUint32(offset + 9);
    offset += tileHeaderBytes;
    if (offset + length > bytes.length) {
      throw new RangeError(`tile ${i} data ends at ${offset + length}, container has ${bytes.length} bytes`);
    }
    tiles.push({ x, y, width, height, kind, data: bytes.subarray(offset, offset + length) });
    offset += length;
  }
  return tiles;
}

export function tileMimeType(kind: number): string {
  return kind === 1 ? 'image/png' : 'image/jpeg';
}
