// The page side of the workspace tools' benchmark: the timeline over a mission's
// committed changes (opening, each checkpoint forward then back, against a replica
// rebuild from the same rows) and a 12-megapixel photo to its three files.
import { photoCopies, photoFile } from '../photos/encode';
import type { TimelineRow } from '../timeline/checkpoints';
import { timelineTexts } from '../timeline/texts';
import { open_timeline, type TimeTravelDocument } from '../timeline/timelineView';

const quantile = (sorted: number[], q: number) =>
  sorted.length === 0 ? 0 : sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
const stats = (ms: number[]) => {
  const sorted = [...ms].sort((a, b) => a - b);
  return { p50: quantile(sorted, 0.5), p95: quantile(sorted, 0.95), steps: ms.length };
};

export async function timelineBench(
  document: TimeTravelDocument<TimelineRow>,
  readRows: () => Promise<TimelineRow[]>
) {
  const rows = await readRows();
  let t = performance.now();
  const view = await open_timeline(document, async () => rows, timelineTexts('en'));
  const openMs = performance.now() - t;
  const forward: number[] = [];
  for (let i = 0; i < view.checkpoints.length; i++) {
    t = performance.now();
    await view.jumpTo(i);
    forward.push(performance.now() - t);
  }
  const back: number[] = [];
  for (let i = view.checkpoints.length - 2; i >= 0; i--) {
    t = performance.now();
    await view.jumpTo(i);
    back.push(performance.now() - t);
  }
  await view.stop();
  const rebuild: number[] = [];
  for (let run = 0; run < 3; run++) {
    t = performance.now();
    document.beginTimeTravel(rows);
    await document.setTimeTravelCutoff(rows[rows.length - 1]?.seq ?? 0);
    rebuild.push(performance.now() - t);
    await document.endTimeTravel();
  }
  return {
    rows: rows.length,
    checkpoints: view.checkpoints.length,
    openMs,
    forward: stats(forward),
    back: stats(back),
    rebuildMs: stats(rebuild).p50
  };
}

export async function photoBench() {
  const canvas = new OffscreenCanvas(4000, 3000);
  const context = canvas.getContext('2d')!;
  const gradient = context.createLinearGradient(0, 0, 4000, 3000);
  gradient.addColorStop(0, '#336');
  gradient.addColorStop(1, '#c93');
  context.fillStyle = gradient;
  context.fillRect(0, 0, 4000, 3000);
  for (let i = 0; i < 400; i++) {
    context.fillStyle = `hsl(${i * 37} 60% 50%)`;
    context.fillRect((i * 97) % 4000, (i * 61) % 3000, 120, 80);
  }
  const jpeg = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.92 });
  const t = performance.now();
  const file = await photoFile(jpeg);
  const copies = await photoCopies(file);
  return {
    ms: performance.now() - t,
    sizes: [file.size, copies.medium.size, copies.thumbnail.size]
  };
}
