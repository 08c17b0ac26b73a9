// Photos on one mission page's canvas: the photo tool the canvas editor runs in photo
// mode, and the thumbnails its symbol layer draws: the local copy with its spinner while
// the controller stores the files, else the stored thumbnail through the page's cache.
import type { Position } from '../mission/model/projection';
import { cachedBlobUrl, loadBlobUrl, type BlobUrlSource } from './blobUrlCache';
import {
  PhotoModeController,
  type PhotoControllerOptions,
  type PhotoDrawingModel,
  type PhotoModel,
  type PhotoNames
} from './photoController';
import type { Point } from './tapGuard';

export interface CanvasPhotosOptions {
  model: PhotoModel & BlobUrlSource;
  drawingModel: PhotoDrawingModel;
  /** The thumbnail name of a photo symbol, or none. */
  thumbnailName(symbolId: string): string | undefined;
  blobNamesFor(kind: string, file: Blob): Promise<PhotoNames>;
  showCamera(): Promise<Blob | undefined>;
  showAlert(message: string): void;
  texts: PhotoControllerOptions['texts'];
  /** The own-position marker in client coordinates and its drawing position, or none. */
  ownPosition?: () => { screen: Point; position: Position } | undefined;
  /** Tests replace the controller's encoders and uploads. */
  controller?: Partial<PhotoControllerOptions>;
  log?: (text: string, error: unknown) => void;
}

/** What the canvas editor hands the photo tool it makes. */
export interface PhotoToolHost {
  canvas: HTMLElement;
  toDrawing(client: Point): Position | undefined;
  /** Leaves photo mode for move mode (before the camera and after a photo is placed). */
  leaveMode(): void;
  /** The canvas's own-position marker in client coordinates and its drawing position, or none. */
  ownPosition?(): { screen: Point; position: Position } | undefined;
}

export interface PhotoTool {
  readonly name: string;
  activate(): void;
  deactivate(): void;
  render(): void;
  destroy(): void;
}

export class CanvasPhotos {
  readonly #o: CanvasPhotosOptions;
  readonly #listeners = new Set<() => void>();
  readonly #asked = new Set<string>();
  #controller: PhotoModeController | undefined;

  constructor(options: CanvasPhotosOptions) {
    this.#o = options;
  }

  /** The photo tool of one canvas editor; the newest canvas's controller feeds the thumbnails. */
  makeTool(host: PhotoToolHost): PhotoTool {
    const controller = new PhotoModeController({
      canvas: host.canvas,
      toDrawing: (client) => host.toDrawing(client) ?? {},
      model: this.#o.model,
      drawingModel: this.#o.drawingModel,
      blobNamesFor: (kind, file) => this.#o.blobNamesFor(kind, file),
      showCamera: () => this.#o.showCamera(),
      afterAdd: () => host.leaveMode(),
      onRender: () => this.#notify(),
      beforeCamera: () => host.leaveMode(),
      ownPosition: () => host.ownPosition?.() ?? this.#o.ownPosition?.(),
      showAlert: (text) => this.#o.showAlert(text),
      texts: this.#o.texts,
      ...this.#o.controller
    });
    this.#controller = controller;
    return {
      name: 'photo',
      activate: () => controller.activate(),
      deactivate: () => controller.deactivate(),
      render: () => controller.render(),
      destroy: () => {
        controller.destroy();
        if (this.#controller === controller) this.#controller = undefined;
        this.#notify();
      }
    };
  }

  thumbnail(symbolId: string): { url: string; uploading: boolean } | undefined {
    const name = this.#o.thumbnailName(symbolId);
    if (name === undefined) return undefined;
    const local = this.#controller?.getThumbnailCache().get(name);
    if (local) return { url: local.URL, uploading: local.spinner };
    const stored = cachedBlobUrl(name);
    if (stored) return { url: stored, uploading: false };
    // One download per name and page: a photo whose files never came keeps its placeholder.
    if (!this.#asked.has(name)) {
      this.#asked.add(name);
      loadBlobUrl(this.#o.model, name, { pinned: true }).then(
        () => this.#notify(),
        (error: unknown) =>
          (this.#o.log ?? ((t, e) => console.warn(`[photo] ${t}`, e)))(
            'thumbnail not loaded:',
            error
          )
      );
    }
    return undefined;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #notify(): void {
    for (const l of [...this.#listeners]) l();
  }
}

/**
 * The photos of one mission page: one `CanvasPhotos` per canvas (the map and each floor
 * plan), all with the page's camera, alerts and uploads.
 */
export class PagePhotos {
  readonly #o: Omit<CanvasPhotosOptions, 'drawingModel'>;
  readonly #canvases = new Map<string, CanvasPhotos>();

  constructor(options: Omit<CanvasPhotosOptions, 'drawingModel'>) {
    this.#o = options;
  }

  /** The photos of a canvas; made once per canvas id. */
  canvas(canvasId: string, drawingModel: () => PhotoDrawingModel): CanvasPhotos {
    let photos = this.#canvases.get(canvasId);
    if (!photos) {
      photos = new CanvasPhotos({ ...this.#o, drawingModel: drawingModel() });
      this.#canvases.set(canvasId, photos);
    }
    return photos;
  }
}
