// What the shell hands the map canvas of a primary page.
import type { Snippet } from 'svelte';
import type { SymbolEditorHooks } from '#lib/canvas/symbolEditing';
import type { CaptionHooks } from '#lib/captions/captionSlot';
import type { OwnPositionStore } from '#lib/mapview/ownPosition';
import type { SourcedRect } from '#lib/mapview/viewSync';
import type { WindStore } from '#lib/mapview/windStore';
import type { SymbolObject } from '#lib/mission/model/drawingModel';
import type { MissionModel } from '#lib/mission/pages/missionModel';
import type { MapRect } from '#lib/mission/model/projection';
import type { CanvasPhotos, PhotoTool, PhotoToolHost } from '#lib/photos/canvasPhotos';

export interface CanvasProps {
  model: MissionModel;
  documentId: string;
  primary: 'outline' | 'satellite' | 'floor';
  readOnly: boolean;
  viewRequest: SourcedRect;
  limitBounds: MapRect;
  minZoom: number;
  visibleRect: { left: number; top: number; right: number; bottom: number };
  selectedId: string | undefined;
  mode: string;
  brush: string;
  stiffness: string;
  windStore: WindStore | undefined;
  gpsStore: OwnPositionStore | undefined;
  onViewChange: (rect: SourcedRect) => void;
  onSatelliteFailed: () => void;
  onOutOfArea: (outside: boolean) => void;
  onSelect: (objectId: string | undefined) => void;
  onPaintChange: (paint: { mode?: string; brush?: string; stiffness?: string }) => void;
  /** The symbol card's "edit" of a hazard zone. */
  openHazardEditor: (objectId: string) => void;
  /** The organisation's fields in the symbol editor (sector choice, zone leader). */
  sectorFields: Snippet<[{ symbol: SymbolObject; hooks: SymbolEditorHooks }]>;
  /** Caption chips of the symbol card and editor. */
  captions: CaptionHooks;
  /** Photo mode's tool of the canvas and the photo thumbnails its symbols show. */
  makePhotoTool: (host: PhotoToolHost) => PhotoTool;
  thumbnails: CanvasPhotos;
}
