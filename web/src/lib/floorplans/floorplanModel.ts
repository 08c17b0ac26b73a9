// What the floor plan pieces need of the mission model.
import type { EditorMission } from '../canvas/canvasEditor';
import type { FieldConflictModel } from '../mission/model/conflictTracker.svelte';
import type { DrawingModel } from '../mission/model/drawingModel';
import type { DocumentObject } from '../mission/model/objects';

export interface FloorplanModel {
  isReadOnly(): boolean;
  getFloorplans(): DocumentObject[];
  addFloorplan(id: string, properties: Record<string, unknown>): void;
  setFloorplanProperties(
    id: string,
    properties: { name?: string; deletedAt?: string; order?: number; scaleReference?: unknown }
  ): void;
  commit(): void;
  onAllChange(listener: () => void): () => void;
  uploadBlob(blob: Blob, name: string, signal?: AbortSignal): Promise<void>;
  getBlobUrl(name: string): Promise<string>;
}

export interface FloorplanPreferences {
  get(missionId: string): Promise<string | undefined>;
  set(missionId: string, id: string): Promise<void>;
}

/** What a floor plan's editor needs: the plan operations and the canvas editor's mission. */
export type FloorplanEditorModel = FloorplanModel &
  EditorMission &
  FieldConflictModel & { floorplanDrawingModel(floorplanId: string): DrawingModel };
