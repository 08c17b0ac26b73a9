// Leaving a page with database work in flight: its unfinished transactions are aborted
// and its connections closed, so that another page's work on the same stores goes on;
// opens wait until the page shows again; a pending open keeps the page out of the
// browsers' back/forward cache; an edit whose write leaving cut off is written once the
// page shows again, and nothing of it counts as a failure.
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConfigDatabase, CONFIG_STORE } from '../../src/lib/config/database';
import { createDocument, type ChangeNotice } from '../../src/lib/mission/sync/replica';
import { LocalStore } from '../../src/lib/mission/sync/store';
import { PageDatabases } from '../../src/lib/storage/pageDatabases';

const DOC = '11111111-2222-4333-8444-555555555555';

/** A page's events: pagehide and pageshow as the browsers send them. */
class Page extends EventTarget {
  unloadListeners = 0;
  override addEventListener(type: string, listener: EventListener) {
    if (type === 'unload') this.unloadListeners++;
    super.addEventListener(type, listener);
  }
  override removeEventListener(type: string, listener: EventListener) {
    if (type === 'unload') this.unloadListeners--;
    super.removeEventListener(type, listener);
  }
  hide() {
    this.dispatchEvent(Object.assign(new Event('pagehide'), { persisted: true }));
  }
  show() {
    this.dispatchEvent(Object.assign(new Event('pageshow'), { persisted: true }));
  }
}

function world() {
  const factory = new IDBFactory();
  const page = new Page();
  const reload = vi.fn();
  const pages = new PageDatabases(page, reload);
  const config = new ConfigDatabase(() => factory, reload, pages);
  // Another page of the origin, never left: its work must not wait on the left one.
  const other = new ConfigDatabase(() => factory, vi.fn());
  return { factory, page, reload, pages, config, other };
}

const settled = <T>(p: Promise<T>) =>
  Promise.race([p.then(() => 'answered'), new Promise((r) => setTimeout(() => r('waits'), 200))]);

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('a page left with database work in flight', () => {
  it('aborts its unfinished transaction, so another page writes the same store at once', async () => {
    const w = world();
    const db = await w.config.open();
    // A read-write transaction kept open, as one the page had not finished when left.
    const held = db.transaction(CONFIG_STORE, 'readwrite');
    const aborted = new Promise((r) => (held.onabort = r));
    const keep = () => held.objectStore(CONFIG_STORE).get('x').addEventListener('success', keep);
    keep();
    expect(w.pages.unfinished).toBe(1);
    const write = w.other.write(CONFIG_STORE, { id: 'other' });
    expect(await settled(write)).toBe('waits');
    w.page.hide();
    await aborted;
    expect(w.pages.wasCut(held)).toBe(true);
    expect(await settled(write)).toBe('answered');
    expect(w.pages.unfinished).toBe(0);
  });

  it('waits with its opens until shown, and then opens anew without reloading', async () => {
    const w = world();
    await w.config.write(CONFIG_STORE, { id: 'a', v: 1 });
    w.page.hide();
    const read = w.config.read<{ v: number }>(CONFIG_STORE, 'a');
    expect(await settled(read)).toBe('waits');
    w.page.show();
    expect(await read).toEqual({ id: 'a', v: 1 });
    expect(w.reload).not.toHaveBeenCalled();
  });

  it('keeps an unload listener while an open is pending, and drops it once it settles', async () => {
    const w = world();
    const open = w.config.open();
    expect(w.page.unloadListeners).toBe(1);
    await open;
    expect(w.page.unloadListeners).toBe(0);
  });

  it('closes a connection that opens after the page was left, and opens again when shown', async () => {
    const w = world();
    const open = w.config.open();
    w.page.hide();
    expect(await settled(open)).toBe('waits');
    // The other page upgrades nothing and is not kept waiting by the left page's open.
    expect(await settled(w.other.write(CONFIG_STORE, { id: 'b' }))).toBe('answered');
    w.page.show();
    expect((await open).name).toBe('quorbel-config');
    // The open was cut off by leaving: the start it belonged to begins anew.
    expect(w.reload).toHaveBeenCalledTimes(1);
  });
});

describe('an edit whose write leaving cut off', () => {
  async function edited(when: 'before its transaction' | 'with its transaction unfinished') {
    const w = world();
    const store = new LocalStore({
      indexedDB: () => w.factory,
      keyRange: IDBKeyRange,
      tabId: 'a',
      reload: w.reload,
      pages: w.pages
    });
    const reports: string[] = [];
    const notices: ChangeNotice[] = [];
    const doc = await createDocument(DOC, {
      store,
      reportClientError: (event: string) => void reports.push(event),
      notify: (type, id) => void notices.push({ type, documentIds: [id] }),
      subscribeNotices: () => () => {}
    });
    const patch = {
      object_id: 'aaaaaaaa-0000-4000-8000-000000000001',
      object_type: 'mapobject',
      op: 'add' as const,
      path: '/caption',
      value: 'Kept'
    };
    doc.schedulePatches([patch]);
    doc.commit();
    // The write's transaction is made within microtasks of the commit, before the
    // database does any of its work.
    if (when === 'with its transaction unfinished')
      for (let i = 0; i < 100 && w.pages.unfinished === 0; i++) await Promise.resolve();
    expect(w.pages.unfinished).toBe(when === 'before its transaction' ? 0 : 1);
    w.page.hide();
    await new Promise((r) => setTimeout(r, 50));
    const pendingWhileHidden = await settled(store.queryPendingPatches(DOC, -1));
    return { w, store, doc, reports, notices, pendingWhileHidden };
  }

  it.each(['before its transaction', 'with its transaction unfinished'] as const)(
    'left %s: no failure, and written once the page shows again',
    async (when) => {
      const { w, store, doc, reports, notices, pendingWhileHidden } = await edited(when);
      expect(pendingWhileHidden).toBe('waits');
      expect(reports).toEqual([]);
      expect(doc.localWritesFailing()).toBe(false);
      expect(notices).toEqual([]);
      w.page.show();
      await vi.waitFor(() => expect(notices.map((n) => n.type)).toEqual(['new-local']));
      const rows = await store.queryPendingPatches(DOC, -1);
      expect(rows.map((r) => r.value)).toEqual(['Kept']);
      expect(w.reload).not.toHaveBeenCalled();
      expect(reports).toEqual([]);
      doc.dispose();
    }
  );
});
