// The area editor's place search in the desktop window: our own field and list, filled
// with the web map API's suggestions fetched through the maps frame (with the editor's
// location bias); choosing one asks the frame for its viewport and location.
import { mount, unmount } from 'svelte';
import SuggestField, { type Suggestion } from '../../ui/SuggestField.svelte';
import type { MapBounds } from '../bounds';
import type { ChosenPlace, PlaceSearch } from '../places';
import type { FrameAnswer } from './channel';

export type Ask = <T>(kind: string, payload: Record<string, unknown>) => Promise<FrameAnswer<T>>;

/** How long typing pauses before the suggestions are asked for. */
const PAUSE_MS = 200;

const finite = (...n: unknown[]) => n.every((v) => typeof v === 'number' && Number.isFinite(v));

/** The chosen place's parts the editor reads, from what the frame answered. */
export function readChosenPlace(value: unknown): ChosenPlace {
  const v = value as { viewport?: Record<string, unknown>; location?: Record<string, unknown> };
  const b = v?.viewport;
  const l = v?.location;
  return {
    viewport:
      b && finite(b.west, b.south, b.east, b.north)
        ? {
            west: b.west as number,
            south: b.south as number,
            east: b.east as number,
            north: b.north as number
          }
        : undefined,
    location: l && finite(l.lat, l.lng) ? { lat: l.lat as number, lng: l.lng as number } : undefined
  };
}

/** A list of suggestions the frame answered, and its number there. */
function readSuggestions(value: unknown): { list: number; suggestions: Suggestion[] } {
  const v = value as { list?: unknown; suggestions?: unknown } | null;
  const all: unknown[] = Array.isArray(v?.suggestions) ? v.suggestions : [];
  return {
    list: typeof v?.list === 'number' ? v.list : 0,
    suggestions: all
      .map((s) => s as { main?: unknown; secondary?: unknown } | null)
      .filter((s) => typeof s?.main === 'string' && s.main !== '')
      .map((s) => ({
        main: s!.main as string,
        secondary: typeof s!.secondary === 'string' ? s!.secondary : ''
      }))
  };
}

export function createFramedPlaceSearch(
  ask: Ask,
  label: string,
  start: MapBounds,
  onPlace: (place: ChosenPlace) => void,
  onInput: (empty: boolean) => void
): PlaceSearch & { destroy(): void } {
  const element = document.createElement('div');
  element.className = 'framed-place-search';
  let bias = { ...start };
  let asked = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const props = $state({ list: 0, suggestions: [] as Suggestion[] });

  async function suggest(text: string, turn: number) {
    const answer = await ask<unknown>('suggest', { input: text, bias });
    if (turn !== asked) return;
    if (!answer.ok) {
      console.warn('[EditMapBounds] place search unavailable:', answer.error);
      props.suggestions = [];
      return;
    }
    Object.assign(props, readSuggestions(answer.value));
  }

  async function choose(index: number) {
    onInput(false);
    asked++;
    const answer = await ask<unknown>('place', { list: props.list, index });
    props.suggestions = [];
    if (!answer.ok) {
      console.warn('[EditMapBounds] place fields failed:', answer.error);
      return;
    }
    onPlace(readChosenPlace(answer.value));
  }

  const field = mount(SuggestField, {
    target: element,
    props: {
      label,
      testid: 'place-search',
      get suggestions() {
        return props.suggestions;
      },
      onInput(text: string) {
        onInput(text === '');
        const turn = ++asked;
        if (timer !== undefined) clearTimeout(timer);
        if (text.trim() === '') {
          props.suggestions = [];
          return;
        }
        timer = setTimeout(() => void suggest(text, turn), PAUSE_MS);
      },
      onChoose: (index: number) => void choose(index)
    }
  });

  return {
    element,
    setBias(b) {
      bias = { ...b };
    },
    destroy() {
      if (timer !== undefined) clearTimeout(timer);
      void unmount(field);
    }
  };
}
