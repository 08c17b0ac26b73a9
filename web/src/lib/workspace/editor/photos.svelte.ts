// The photos of a mission page: the camera, opened through a promise that the capture (or
// closing) settles; the full-screen viewer; and the photo tools of the map and the floor
// plans. The uploads belong to the page, so they finish whatever happens to the canvas.
import * as m from '#lib/i18n/messages';
import type { OpenedMission } from '#lib/mission/pages/missionOpening.svelte';
import { pageMissionApi } from '#lib/mission/sync/missionApi';
import {
  PagePhotos,
  type CanvasPhotos,
  type PhotoTool,
  type PhotoToolHost
} from '#lib/photos/canvasPhotos';
import { showAlert } from '#lib/ui/dialog.svelte';

/** The photo the viewer shows, with the gallery's image hints. */
export interface ViewerPhoto {
  id: string;
  url?: string;
  thumbs: Record<string, string>;
}

export class EditorPhotos {
  /** Settles the open camera's promise; none while the camera is closed. */
  camera = $state<((image: Blob | undefined) => void) | undefined>();
  viewer = $state<ViewerPhoto | undefined>();
  readonly #page: PagePhotos;
  readonly #opened: OpenedMission;
  /** The map canvas's photos: its photo tool and the thumbnails its symbols show. */
  readonly map: CanvasPhotos;

  constructor(opened: OpenedMission) {
    this.#opened = opened;
    this.#page = new PagePhotos({
      model: opened.gated,
      thumbnailName: (id) => {
        const name = opened.model.getObjects().get(id)?.properties?.['thumbnailBlobName'];
        return typeof name === 'string' ? name : undefined;
      },
      blobNamesFor: (kind, file) => pageMissionApi().blobNamesFor(kind, file),
      showCamera: () =>
        new Promise((resolve) => {
          this.camera?.(undefined);
          this.camera = resolve;
        }),
      showAlert: (text) => void showAlert(text),
      texts: {
        uploadFailed: m.paint_map_photo_upload_failed(),
        uploadFailedNetwork: m.paint_map_photo_upload_failed_network()
      }
    });
    this.map = this.#page.canvas('m', () => opened.gated.mapDrawingModel('m'));
  }

  makeTool = (host: PhotoToolHost): PhotoTool => this.map.makeTool(host);

  floor(planId: string): CanvasPhotos {
    return this.#page.canvas(planId, () => this.#opened.gated.floorplanDrawingModel(planId));
  }

  closeCamera(image: Blob | undefined): void {
    const resolve = this.camera;
    this.camera = undefined;
    resolve?.(image);
  }
}
