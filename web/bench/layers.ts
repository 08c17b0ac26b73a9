// A page's compositor layers, as Chromium's DevTools see them: how many, grouped by why
// each is a layer and its size, and for the commonest kinds what the first one paints.
// Many small layers of one kind show content the compositor could not keep together.
import type { BrowserContext, Page } from 'playwright-core';

import type { Json } from '../tests/browser/double.ts';

export async function printLayers(
  context: BrowserContext,
  page: Page,
  label: string,
  touch: () => Promise<void>
): Promise<void> {
  const cdp = await context.newCDPSession(page);
  const tree = new Promise<Json[]>((resolve) =>
    cdp.on('LayerTree.layerTreeDidChange', (e: Json) => e.layers && resolve(e.layers))
  );
  await cdp.send('DOM.enable');
  await cdp.send('LayerTree.enable');
  // the next frame reports the tree
  await touch();
  const layers = await tree;
  const kinds = new Map<string, Json[]>();
  for (const l of layers) {
    const r = (await cdp.send('LayerTree.compositingReasons', { layerId: l.layerId })) as Json;
    let node = '';
    if (l.backendNodeId)
      node = await cdp
        .send('DOM.describeNode', { backendNodeId: l.backendNodeId })
        .then((d: Json) => {
          const cls = (d.node.attributes as string[]).indexOf('class');
          return `${d.node.localName}${
            cls >= 0
              ? `.${d.node.attributes[cls + 1]
                  .split(' ')
                  .slice(0, Number(process.env.LAYERS_CLASSES ?? 1))
                  .join('.')}`
              : ''
          }`;
        })
        .catch(() => '?');
    const reasons = ((r.compositingReasonIds ?? []) as string[]).join('+') || 'no reason';
    const size = `${Math.round(l.width)}x${Math.round(l.height)}`;
    const key = `${reasons}${node ? ` ${node}` : ''}, ${l.drawsContent ? size : 'draws nothing'}`;
    kinds.set(key, [...(kinds.get(key) ?? []), l]);
  }
  console.log(`compositor layers of ${label}: ${layers.length}`);
  const sorted = [...kinds].sort((a, b) => b[1].length - a[1].length);
  for (const [key, ls] of sorted.slice(0, Number(process.env.LAYERS_TOP ?? 12))) {
    let paints = '';
    if (ls.length > 1 && ls[0].drawsContent) {
      const { snapshotId } = (await cdp.send('LayerTree.makeSnapshot', {
        layerId: ls[0].layerId
      })) as Json;
      const { commandLog } = (await cdp.send('LayerTree.snapshotCommandLog', {
        snapshotId
      })) as Json;
      const ops = new Map<string, number>();
      for (const c of commandLog as Json[])
        if (c.method.startsWith('draw')) ops.set(c.method, (ops.get(c.method) ?? 0) + 1);
      paints = `; the first paints ${[...ops].map(([k, v]) => `${k} ×${v}`).join(', ')}`;
    }
    console.log(`  ${ls.length} × ${key}${paints}`);
  }
  await cdp.detach();
}
