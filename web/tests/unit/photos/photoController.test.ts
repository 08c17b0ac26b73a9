import { describe, expect, it, vi } from 'vitest';
import {
  PhotoModeController,
  type PhotoControllerOptions
} from '../../../src/lib/photos/photoController';
import { PhotoUploads } from '../../../src/lib/photos/photoUploads';

const names = { original: 'photo/n', medium: 'photo/medium-n', thumbnail: 'photo/thumb-n' };

function setup(
  overrides: Partial<PhotoControllerOptions> = {},
  upload?: (name: string, signal: AbortSignal) => Promise<void>
) {
  const canvas = new EventTarget() as unknown as HTMLElement;
  let t = 0;
  const signals: AbortSignal[] = [];
  const revoked: string[] = [];
  const calls: string[] = [];
  const uploads = new PhotoUploads();
  const options: PhotoControllerOptions = {
    canvas,
    toDrawing: (p) => ({ x: p.x, y: -p.y }),
    model: {
      uploadBlob: vi.fn((_blob: Blob, name: string, signal?: AbortSignal) => {
        signals.push(signal!);
        return upload ? upload(name, signal!) : Promise.resolve();
      }),
      isReadOnly: vi.fn(() => false)
    },
    drawingModel: {
      addPhoto: vi.fn(() => calls.push('addPhoto')),
      deleteObject: vi.fn(() => calls.push('delete')),
      commit: vi.fn(() => calls.push('commit'))
    },
    blobNamesFor: vi.fn(async () => names),
    showCamera: vi.fn(async () => new Blob(['jpeg'], { type: 'image/jpeg' })),
    afterAdd: vi.fn(() => calls.push('afterAdd')),
    onRender: vi.fn(),
    beforeCamera: vi.fn(() => calls.push('beforeCamera')),
    ownPosition: () => ({ screen: { x: 100, y: 100 }, position: { x: 1, y: 1 } }),
    showAlert: vi.fn(),
    texts: { uploadFailed: 'Photo upload failed.', uploadFailedNetwork: 'Upload failed.' },
    makeFile: async (b) => new File([b], 'photo.jpg', { type: 'image/jpeg' }),
    makeCopies: async () => ({
      medium: new File(['m'], 'medium.webp', { type: 'image/webp' }),
      thumbnail: new File(['t'], 'thumbnail.webp', { type: 'image/webp' })
    }),
    uploads,
    newId: () => 'id-1',
    now: () => t,
    createObjectURL: () => 'blob:thumb',
    revokeObjectURL: (url) => revoked.push(url),
    log: () => undefined,
    ...overrides
  };
  const controller = new PhotoModeController(options);
  controller.activate();
  const click = (x: number, y: number) => {
    const event = Object.assign(new Event('click', { cancelable: true }), {
      clientX: x,
      clientY: y
    });
    canvas.dispatchEvent(event);
    return event;
  };
  const touch = (touches: { clientX: number; clientY: number }[]) =>
    canvas.dispatchEvent(
      Object.assign(new Event('touchend', { cancelable: true }), { changedTouches: touches })
    );
  const settle = async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
    await uploads.settled();
  };
  return {
    controller,
    options,
    click,
    touch,
    settle,
    signals,
    revoked,
    calls,
    uploads,
    tick: (ms: number) => (t += ms)
  };
}

describe('photo mode controller', () => {
  it('commits the symbol, then uploads the three files under one signal, then ends the spinner', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const s = setup({}, () => gate);
    const event = s.click(300, 40);
    expect(event.defaultPrevented).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    expect(s.calls).toEqual(['beforeCamera', 'addPhoto', 'commit', 'afterAdd']);
    expect(s.options.drawingModel.addPhoto).toHaveBeenCalledWith(
      'id-1',
      names.thumbnail,
      names.medium,
      names.original,
      { x: 300, y: -40 }
    );
    expect(s.signals).toHaveLength(3);
    expect(new Set(s.signals).size).toBe(1);
    expect(s.controller.getThumbnailCache().get(names.thumbnail)).toEqual({
      URL: 'blob:thumb',
      state: 'local',
      spinner: true
    });
    const uploaded = vi
      .mocked(s.options.model.uploadBlob)
      .mock.calls.map(([blob, name]) => [name, (blob as File).name, blob.type]);
    expect(uploaded).toEqual([
      [names.original, 'photo.jpg', 'image/jpeg'],
      [names.medium, 'medium.webp', 'image/webp'],
      [names.thumbnail, 'thumbnail.webp', 'image/webp']
    ]);
    release();
    await s.settle();
    expect(s.controller.getThumbnailCache().get(names.thumbnail)?.spinner).toBe(false);
    expect(s.options.showAlert).not.toHaveBeenCalled();
  });

  it('opens the camera once for a double tap within a second; a two-finger touch end is no tap', async () => {
    const s = setup();
    s.touch([
      { clientX: 1, clientY: 1 },
      { clientX: 2, clientY: 2 }
    ]);
    s.touch([{ clientX: 1, clientY: 1 }]);
    s.tick(300);
    s.click(1, 1);
    await s.settle();
    expect(s.options.showCamera).toHaveBeenCalledTimes(1);
    s.tick(1000);
    s.click(1, 1);
    await s.settle();
    expect(s.options.showCamera).toHaveBeenCalledTimes(2);
  });

  it('takes the own position for a tap 15 px from its marker', async () => {
    const s = setup();
    s.click(115, 100);
    await s.settle();
    expect(vi.mocked(s.options.drawingModel.addPhoto).mock.calls[0]![4]).toEqual({ x: 1, y: 1 });
  });

  it('adds nothing when the camera is closed', async () => {
    const s = setup({ showCamera: async () => undefined });
    s.click(1, 1);
    await s.settle();
    expect(s.options.drawingModel.addPhoto).not.toHaveBeenCalled();
  });

  it('a picture that is no image gets the failure alert and adds nothing', async () => {
    const s = setup({ makeFile: async () => Promise.reject(new Error('no picture')) });
    s.click(1, 1);
    await s.settle();
    expect(s.options.drawingModel.addPhoto).not.toHaveBeenCalled();
    expect(s.options.showAlert).toHaveBeenCalledWith('Photo upload failed.');
  });

  it('a failed upload aborts the others, deletes the symbol, drops the thumbnail and alerts', async () => {
    const s = setup({}, (name, signal) =>
      name === names.medium
        ? Promise.reject(new Error('dropped'))
        : new Promise((_, reject) => signal.addEventListener('abort', () => reject(signal.reason)))
    );
    s.click(1, 1);
    await s.settle();
    expect(s.signals[0]!.aborted).toBe(true);
    expect(s.calls).toEqual(['beforeCamera', 'addPhoto', 'commit', 'afterAdd', 'delete', 'commit']);
    expect(s.controller.getThumbnailCache().size).toBe(0);
    expect(s.revoked).toEqual(['blob:thumb']);
    expect(s.options.showAlert).toHaveBeenCalledWith('Upload failed.');
  });

  it('keeps the symbol of a failed upload once the mission has become read-only, and still alerts', async () => {
    const s = setup({}, () => Promise.reject(new Error('403')));
    vi.mocked(s.options.model.isReadOnly).mockReturnValue(true);
    s.click(1, 1);
    await s.settle();
    expect(s.options.drawingModel.deleteObject).not.toHaveBeenCalled();
    expect(s.options.showAlert).toHaveBeenCalledWith('Upload failed.');
  });

  it('uploads go on after destroy; a failure then still deletes the symbol and alerts', async () => {
    let fail!: () => void;
    const s = setup(
      {},
      () => new Promise((_, reject) => (fail = () => reject(new Error('network'))))
    );
    s.click(1, 1);
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    expect(s.uploads.pending).toBe(1);
    s.controller.destroy();
    expect(s.revoked).toEqual(['blob:thumb']);
    expect(s.signals[0]!.aborted).toBe(false);
    fail();
    await s.settle();
    expect(s.options.drawingModel.deleteObject).toHaveBeenCalledWith('id-1');
    expect(s.options.showAlert).toHaveBeenCalledWith('Upload failed.');
    s.click(1, 1);
    await s.settle();
    expect(s.options.showCamera).toHaveBeenCalledTimes(1);
  });
});
