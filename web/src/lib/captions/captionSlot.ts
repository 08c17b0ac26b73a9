// What a canvas hands the caption chips of its symbol card and symbol editor, and what
// the page does when a caption is saved or the object picker opens.
import type { Snippet } from 'svelte';
import type { DrawingModel } from '#lib/mission/model/drawingModel';

export interface CaptionSlot {
  /** The symbol card (chips that write at once) or the symbol editor (chips that fill its field). */
  place: 'card' | 'editor';
  objectId: string;
  objectType: string;
  drawingModel: DrawingModel;
  /** Editor: the text in the caption field, and the stored caption. */
  currentValue?: string;
  committedValue?: string;
  /** Card: a chip was chosen and written. */
  onCaptionSet?: () => void;
  /** Card: "Other name..." asks for the symbol editor. */
  onOtherName?: () => void;
  /** Editor: a chip was chosen for the field. */
  onSelect?: (caption: string) => void;
}

export interface CaptionHooks {
  chips: Snippet<[CaptionSlot]>;
  /** A caption saved in the symbol editor: remembered, and the suggestions read again. */
  remember(objectType: string, caption: string): void;
  /** Reads the suggestions again (the object picker opened). */
  refresh(): void;
}

export interface CaptionModel {
  trackObjectName(type: string, caption: string): Promise<void>;
  refreshCaptionSuggestions(): Promise<void>;
}

/** The page's side of the hooks, over the mission model. */
export function captionActions(model: CaptionModel): Omit<CaptionHooks, 'chips'> {
  // The refresh logs its own failures and always settles.
  const refresh = () => void model.refreshCaptionSuggestions();
  return {
    refresh,
    remember: (objectType, caption) => {
      model
        .trackObjectName(objectType, caption)
        .catch((error: unknown) => console.error('Failed to track object name:', error))
        .finally(refresh);
    }
  };
}
