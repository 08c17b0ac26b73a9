// Photo mode on one canvas: a tap opens the camera, the picture becomes a photo symbol at
// the tapped place, and its three files are uploaded in the background.
import type { Position } from '../mission/model/projection';
import { photoCopies, photoFile, type PhotoCopies } from './encode';
import { pagePhotoUploads, type PhotoUploads } from './photoUploads';
import { photoPosition, TapGuard, type Point } from './tapGuard';

export interface ThumbnailEntry {
  URL: string;
  state: 'local';
  spinner: boolean;
}

export interface PhotoModel {
  uploadBlob(blob: Blob, name: string, signal?: AbortSignal): Promise<void>;
  isReadOnly(): boolean;
}

export interface PhotoDrawingModel {
  addPhoto(id: string, thumbnail: string, medium: string, full: string, position: Position): void;
  deleteObject(id: string): void;
  commit(): void;
}

export interface PhotoNames {
  original: string;
  medium: string;
  thumbnail: string;
}

export interface PhotoControllerOptions {
  canvas: HTMLElement;
  /** The drawing position under a point of the canvas (client coordinates). */
  toDrawing(client: Point): Position;
  model: PhotoModel;
  drawingModel: PhotoDrawingModel;
  blobNamesFor(kind: string, file: Blob): Promise<PhotoNames>;
  showCamera(): Promise<Blob | undefined>;
  afterAdd(): void;
  onRender(): void;
  beforeCamera(): void;
  /** The own-position marker in client coordinates and its drawing position, or none. */
  ownPosition(): { screen: Point; position: Position } | undefined;
  showAlert(message: string): void;
  texts: { uploadFailed: string; uploadFailedNetwork: string };
  makeFile?: (picture: Blob) => Promise<File>;
  makeCopies?: (file: File) => Promise<PhotoCopies>;
  uploads?: PhotoUploads;
  newId?: () => string;
  now?: () => number;
  createObjectURL?: (blob: Blob) => string;
  revokeObjectURL?: (url: string) => void;
  log?: (text: string, error: unknown) => void;
}

export class PhotoModeController {
  readonly #o: PhotoControllerOptions;
  readonly #guard: TapGuard;
  readonly #cache = new Map<string, ThumbnailEntry>();
  readonly #uploads: PhotoUploads;
  #active = false;
  #destroyed = false;
  readonly #onClick = (event: MouseEvent) => void this.#tap(event, event);
  readonly #onTouchEnd = (event: TouchEvent) => {
    if (event.changedTouches.length !== 1) return;
    void this.#tap(event, event.changedTouches[0]!);
  };

  constructor(options: PhotoControllerOptions) {
    this.#o = options;
    this.#guard = new TapGuard(options.now);
    this.#uploads = options.uploads ?? pagePhotoUploads();
  }

  activate(): void {
    if (this.#active || this.#destroyed) return;
    this.#active = true;
    this.#o.canvas.addEventListener('click', this.#onClick);
    this.#o.canvas.addEventListener('touchend', this.#onTouchEnd);
  }

  deactivate(): void {
    if (!this.#active) return;
    this.#active = false;
    this.#o.canvas.removeEventListener('click', this.#onClick);
    this.#o.canvas.removeEventListener('touchend', this.#onTouchEnd);
  }

  render(): void {}

  getThumbnailCache(): ReadonlyMap<string, ThumbnailEntry> {
    return this.#cache;
  }

  /** Ends photo mode on this canvas; running uploads go on under the page. */
  destroy(): void {
    this.deactivate();
    this.#destroyed = true;
    for (const entry of this.#cache.values()) this.#revoke(entry.URL);
    this.#cache.clear();
  }

  async #tap(event: Event, point: { clientX: number; clientY: number }): Promise<void> {
    if (!this.#active) return;
    event.preventDefault();
    event.stopPropagation();
    if (!this.#guard.accept()) return;
    const client = { x: point.clientX, y: point.clientY };
    const own = this.#o.ownPosition();
    const position = photoPosition(client, this.#o.toDrawing(client), own);
    this.#o.beforeCamera();
    let picture: Blob | undefined;
    try {
      picture = await this.#o.showCamera();
    } catch (error) {
      this.#log('camera failed:', error);
      return;
    }
    if (!picture) return;
    await this.place(picture, position);
  }

  /** Steps 4 to 9 for a picture taken or chosen. */
  async place(picture: Blob, position: Position): Promise<void> {
    let added: { id: string; files: [Blob, string][]; thumbName: string };
    let cached: string | undefined;
    try {
      const file = await (this.#o.makeFile ?? photoFile)(picture);
      const names = await this.#o.blobNamesFor('photo', file);
      const copies = await (this.#o.makeCopies ?? photoCopies)(file);
      const url = (this.#o.createObjectURL ?? URL.createObjectURL)(copies.thumbnail);
      if (!this.#destroyed) {
        this.#cache.set(names.thumbnail, { URL: url, state: 'local', spinner: true });
        cached = names.thumbnail;
        this.#o.onRender();
      } else this.#revoke(url);
      const id = (this.#o.newId ?? (() => crypto.randomUUID()))();
      this.#o.drawingModel.addPhoto(id, names.thumbnail, names.medium, names.original, position);
      this.#o.drawingModel.commit();
      this.#o.afterAdd();
      added = {
        id,
        thumbName: names.thumbnail,
        files: [
          [file, names.original],
          [copies.medium, names.medium],
          [copies.thumbnail, names.thumbnail]
        ]
      };
    } catch (error) {
      this.#log('photo failed:', error);
      this.#drop(cached);
      this.#o.showAlert(this.#o.texts.uploadFailed);
      return;
    }
    await this.#uploads.run(() => this.#upload(added.id, added.thumbName, added.files));
  }

  async #upload(id: string, thumbName: string, files: [Blob, string][]): Promise<void> {
    const abort = new AbortController();
    try {
      await Promise.all(
        files.map(([blob, name]) =>
          this.#o.model.uploadBlob(blob, name, abort.signal).catch((error: unknown) => {
            abort.abort(error);
            throw error;
          })
        )
      );
    } catch (error) {
      this.#log('photo upload failed:', error);
      if (!this.#o.model.isReadOnly()) {
        this.#o.drawingModel.deleteObject(id);
        this.#o.drawingModel.commit();
      }
      this.#drop(thumbName);
      this.#o.showAlert(this.#o.texts.uploadFailedNetwork);
      return;
    }
    const entry = this.#cache.get(thumbName);
    if (entry && !this.#destroyed) {
      entry.spinner = false;
      this.#o.onRender();
    }
  }

  #drop(name: string | undefined): void {
    if (name === undefined) return;
    const entry = this.#cache.get(name);
    if (!entry) return;
    this.#cache.delete(name);
    this.#revoke(entry.URL);
    if (!this.#destroyed) this.#o.onRender();
  }
  #revoke(url: string): void {
    (this.#o.revokeObjectURL ?? URL.revokeObjectURL)(url);
  }
  #log(text: string, error: unknown): void {
    (this.#o.log ?? ((t, e) => console.error(`[photo] ${t}`, e)))(text, error);
  }
}
