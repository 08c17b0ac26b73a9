import { afterEach, describe, expect, it, vi } from 'vitest';
import { CanvasPhotos } from '../../../src/lib/photos/canvasPhotos';
import { PhotoUploads } from '../../../src/lib/photos/photoUploads';
import { writeExtraFields } from '../../../src/lib/canvas/symbolEditing';

const names = { original: 'photo/n', medium: 'photo/medium-n', thumbnail: 'photo/thumb-n' };

type Own = { screen: { x: number; y: number }; position: { x: number; y: number } };

function setup(stored: Record<string, string> = {}, ownPosition?: () => Own | undefined) {
  let finish: () => void = () => {};
  const uploaded = new Promise<void>((resolve) => (finish = resolve));
  const getBlobUrl = vi.fn(async (name: string) => `https://blobs.test/${name}`);
  const thumbnails: Record<string, string> = { ...stored };
  const addPhoto = vi.fn(
    (id: string, thumb: string, _medium: string, _full: string, _at: object) =>
      (thumbnails[id] = thumb)
  );
  const photos = new CanvasPhotos({
    model: {
      uploadBlob: vi.fn(() => uploaded),
      isReadOnly: () => false,
      getBlobUrl
    },
    drawingModel: {
      addPhoto,
      deleteObject: vi.fn(),
      commit: vi.fn()
    },
    thumbnailName: (id) => thumbnails[id],
    blobNamesFor: async () => names,
    showCamera: async () => new Blob(['jpeg'], { type: 'image/jpeg' }),
    showAlert: vi.fn(),
    texts: { uploadFailed: 'failed', uploadFailedNetwork: 'network' },
    controller: {
      makeFile: async (b) => new File([b], 'photo.jpg', { type: 'image/jpeg' }),
      makeCopies: async () => ({
        medium: new File(['m'], 'medium.webp'),
        thumbnail: new File(['t'], 'thumbnail.webp')
      }),
      uploads: new PhotoUploads(),
      newId: () => 'p1',
      createObjectURL: () => 'blob:local',
      revokeObjectURL: () => undefined,
      log: () => undefined
    },
    log: () => undefined
  });
  const leaveMode = vi.fn();
  const canvas = new EventTarget();
  const tool = photos.makeTool({
    canvas: canvas as unknown as HTMLElement,
    toDrawing: (p) => ({ x: p.x, y: p.y }),
    leaveMode,
    ownPosition
  });
  return { photos, tool, finish, getBlobUrl, leaveMode, canvas, addPhoto };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('canvas photos', () => {
  it('shows the local thumbnail with the spinner until the three files are stored', async () => {
    const { photos, tool, finish, leaveMode, canvas } = setup();
    const renders = vi.fn();
    photos.subscribe(renders);
    expect(tool.name).toBe('photo');
    tool.activate();
    canvas.dispatchEvent(
      Object.assign(new Event('click', { cancelable: true }), { clientX: 10, clientY: 20 })
    );
    await vi.waitFor(() => expect(photos.thumbnail('p1')).toBeDefined());
    expect(photos.thumbnail('p1')).toEqual({ url: 'blob:local', uploading: true });
    expect(renders).toHaveBeenCalled();
    // Before the camera and after the photo is placed: back to move mode.
    expect(leaveMode).toHaveBeenCalledTimes(2);
    finish();
    await vi.waitFor(() =>
      expect(photos.thumbnail('p1')).toEqual({ url: 'blob:local', uploading: false })
    );
    tool.destroy();
    vi.stubGlobal('fetch', async () => new Response('x'));
    expect(photos.thumbnail('p1')).toBeUndefined();
  });

  it("snaps a tap within 20 px of the canvas's own-position marker to the own position", async () => {
    const own = { x: 5000, y: 7000 };
    for (const [dx, snapped] of [
      [15, true],
      [20, true],
      [25, false]
    ] as const) {
      const { tool, canvas, addPhoto } = setup({}, () => ({
        screen: { x: 100, y: 100 },
        position: own
      }));
      tool.activate();
      canvas.dispatchEvent(
        Object.assign(new Event('click', { cancelable: true }), { clientX: 100 + dx, clientY: 100 })
      );
      await vi.waitFor(() => expect(addPhoto).toHaveBeenCalled());
      expect(addPhoto.mock.calls[0]![4]).toEqual(snapped ? own : { x: 100 + dx, y: 100 });
      tool.destroy();
    }
  });

  it('falls back to the stored thumbnail once, pinned in the page cache; a failed load is not retried', async () => {
    const fetch = vi.fn(async (url: string) =>
      url.endsWith('broken') ? new Response('', { status: 404 }) : new Response('x')
    );
    vi.stubGlobal('fetch', fetch);
    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:stored');
    const { photos, getBlobUrl } = setup({ a: 'photo/thumb-a', b: 'photo/thumb-broken' });
    const renders = vi.fn();
    photos.subscribe(renders);
    expect(photos.thumbnail('a')).toBeUndefined();
    expect(photos.thumbnail('a')).toBeUndefined();
    await settle();
    await settle();
    expect(renders).toHaveBeenCalled();
    expect(photos.thumbnail('a')).toEqual({ url: 'blob:stored', uploading: false });
    expect(photos.thumbnail('b')).toBeUndefined();
    await settle();
    await settle();
    expect(photos.thumbnail('b')).toBeUndefined();
    expect(getBlobUrl.mock.calls.map(([n]) => n)).toEqual(['photo/thumb-a', 'photo/thumb-broken']);
  });
});

describe('symbol editor extra fields', () => {
  it('writes every field only when none refuses, and hands back the first refusal', () => {
    const writes: string[] = [];
    const field = (name: string, refusal?: string) => ({
      check: (caption: string) => (refusal && caption === '' ? refusal : undefined),
      write: () => writes.push(name)
    });
    expect(writeExtraFields([field('a'), field('b', 'Enter a name')], '')).toBe('Enter a name');
    expect(writes).toEqual([]);
    expect(writeExtraFields([field('a'), field('b', 'Enter a name')], 'A-1.1')).toBeUndefined();
    expect(writes).toEqual(['a', 'b']);
  });
});
