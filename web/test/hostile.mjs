// A crafted D88 image whose every track is one long chain of sectors: all 164 entries of the
// track table point at one run of 1,476 sectors (every sector of every track of the LSN
// layout), and the directory lists 191 files of 255 sectors each, overlapping one another.
// A reader that walks the chain again for every sector takes minutes on it.
const trackCount = 164;
const sectorsPerTrack = 9;
const headerSize = 0x2B0;
const sectorSize = 512;

export function longChainDisk() {
  const sectors = trackCount * sectorsPerTrack;
  const size = headerSize + sectors * (16 + sectorSize);
  const disk = new Uint8Array(size);
  const view = new DataView(disk.buffer);
  disk.set(new TextEncoder().encode('LONG CHAIN'), 0);
  view.setUint32(0x1C, size, true);
  for (let track = 0; track < trackCount; ++track) view.setUint32(0x20 + 4 * track, headerSize, true);

  const directory = new Uint8Array(6 * sectorSize);
  for (let slot = 1; slot < 192; ++slot) {
    const entry = directory.subarray(16 * slot, 16 * slot + 16);
    entry.set(new TextEncoder().encode(`F${String(slot).padStart(3, '0')}    BIN`));
    new DataView(directory.buffer).setUint16(16 * slot + 11, 18 + slot, true);
    entry[13] = 255;
  }
  let at = headerSize;
  for (let track = 0; track < trackCount; ++track) {
    for (let record = 1; record <= sectorsPerTrack; ++record) {
      disk.set([track >> 1, track & 1, record, 2], at);
      view.setUint16(at + 4, sectors, true);
      view.setUint16(at + 14, sectorSize, true);
      const data = disk.subarray(at + 16, at + 16 + sectorSize);
      if (track === 0 && record >= 2 && record <= 7) {
        data.set(directory.subarray((record - 2) * sectorSize, (record - 1) * sectorSize));
      } else {
        for (let i = 0; i < sectorSize; ++i) data[i] = (track * 7 + record * 13 + i) & 0xFF;
      }
      at += 16 + sectorSize;
    }
  }
  return disk;
}

// count copies of the disk one after another: an image of count disks.
export function longChainImage(count) {
  const disk = longChainDisk();
  const image = new Uint8Array(disk.length * count);
  for (let i = 0; i < count; ++i) image.set(disk, i * disk.length);
  return image;
}
