// What the mission editor's pages, panes and dialogs share, handed down from the shell
// through one context: which page shows, the layout around the map, the mission's loading,
// which menus, pickers and dialogs are open, and the stores the shell made for the mission.
import { getContext, setContext, type Snippet } from 'svelte';
import { page } from '$app/state';
import { trackPageview } from '#lib/app/analytics';
import type { SymbolEditorHooks } from '#lib/canvas/symbolEditing';
import type { CaptionHooks } from '#lib/captions/captionSlot';
import type { FloorplanBar } from '#lib/floorplans/FloorplanNavigator.svelte';
import type { OwnPositionStore } from '#lib/mapview/ownPosition';
import type { SourcedRect } from '#lib/mapview/viewSync';
import type { WindStore } from '#lib/mapview/windStore';
import type { SymbolObject } from '#lib/mission/model/drawingModel';
import type { OpenedMission } from '#lib/mission/pages/missionOpening.svelte';
import { smartGoto } from '#lib/mission/pages/navigation';
import {
  bounds_to_rect,
  DEMO_LIMIT_MARGIN_M,
  limit_bounds,
  LIMIT_MARGIN_M,
  type GeoBounds
} from '#lib/mission/model/projection';
import type { ScbaTeamBar } from '#lib/scba/ScbaPage.svelte';
import type { MissionSharing } from '#lib/sharing/sharingState.svelte';
import { boundsOf } from '../missionList';
import {
  isPrimaryPage,
  isSecondaryPage,
  primaryTarget,
  secondaryTarget,
  withQuery,
  withTimeline,
  type PrimaryPage,
  type SecondaryPage
} from '../missionNav';
import {
  pageNavBesidePane,
  sidePaneShownWidth,
  SMALL_SCREEN_PX,
  timelineState,
  visibleRect
} from '../missionShell.svelte';
import type { DemoReplay } from '../slots/demoReplay';
import type { PositionBanners } from './ownPosition.svelte';
import type { EditorPhotos } from './photos.svelte';

/** The stores the shell makes for the open mission and tears down when it closes. */
export interface EditorStores {
  windStore: WindStore;
  gpsStore: OwnPositionStore | undefined;
  position: PositionBanners;
  demoAnimation: DemoReplay;
  sharing: MissionSharing;
  photos: EditorPhotos;
}

/** What the shell itself hands in: its props, its flags and its two symbol snippets. */
export interface EditorInputs {
  opened: () => OpenedMission;
  primary: () => string;
  secondary: () => string | undefined;
  demo: boolean;
  desktop: boolean;
  stores: EditorStores;
  /** The organisation's fields in the symbol editor (sector choice, zone leader). */
  sectorFields: Snippet<[{ symbol: SymbolObject; hooks: SymbolEditorHooks }]>;
  /** Caption chips of the symbol card and editor. */
  captions: CaptionHooks;
}

export class EditorState {
  readonly #inputs: EditorInputs;

  constructor(inputs: EditorInputs) {
    this.#inputs = inputs;
  }

  get opened(): OpenedMission {
    return this.#inputs.opened();
  }
  get demo(): boolean {
    return this.#inputs.demo;
  }
  get desktop(): boolean {
    return this.#inputs.desktop;
  }
  get stores(): EditorStores {
    return this.#inputs.stores;
  }
  get sectorFields(): EditorInputs['sectorFields'] {
    return this.#inputs.sectorFields;
  }
  get captions(): CaptionHooks {
    return this.#inputs.captions;
  }

  // The page shown, from the route and the query.
  readonly view = $derived(this.opened.view);
  readonly primary = $derived.by<PrimaryPage>(() => {
    const name = this.#inputs.primary();
    return isPrimaryPage(name) ? name : 'outline';
  });
  readonly secondary = $derived.by<SecondaryPage | undefined>(() => {
    const name = this.#inputs.secondary();
    return isSecondaryPage(name) ? name : undefined;
  });
  readonly query = $derived(page.url.searchParams);
  readonly selectedId = $derived(this.query.get('o') ?? undefined);
  // A locked mission always shows its timeline.
  readonly timelineOpen = $derived(this.query.get('timeline') === '1' || timelineState.forced);

  // Window and layout.
  windowWidth = $state(typeof window === 'undefined' ? 1280 : window.innerWidth);
  windowHeight = $state(typeof window === 'undefined' ? 800 : window.innerHeight);
  readonly small = $derived(this.windowWidth <= SMALL_SCREEN_PX);
  containerSize = $state({ width: 0, height: 0 });
  // The width the pane was dragged to; until then (and after a close by dragging) it opens
  // at its starting width, narrowed to what the screen leaves beside the map.
  draggedPaneWidth = $state<number | undefined>(undefined);
  readonly layoutWidth = $derived(this.containerSize.width || this.windowWidth);
  readonly sidePaneWidth = $derived(sidePaneShownWidth(this.draggedPaneWidth, this.layoutWidth));
  /** The side pane's divider is being dragged. */
  resizing = $state(false);
  navHeight = $state(0);
  drawerHeight = $state(0);
  timelineBarHeight = $state(0);
  guest = $state(false);

  // Loading.
  loaded = $state(false);
  readonly failed = $derived(this.view.missingMap);
  readonly missionRect = $derived.by(() => {
    const bounds = boundsOf(this.view.mapsettings?.['bounds']);
    return bounds ? bounds_to_rect(bounds as GeoBounds) : undefined;
  });
  readonly limitBounds = $derived(
    this.missionRect &&
      limit_bounds(this.missionRect, this.demo ? DEMO_LIMIT_MARGIN_M : LIMIT_MARGIN_M)
  );
  viewRequest = $state<SourcedRect | undefined>(undefined);
  readonly badBounds = $derived(
    this.loaded && !this.failed && this.view.mapsettings !== undefined && !this.missionRect
  );

  // Menus and pickers, which close one another.
  menuOpen = $state(false);
  pickerOpen = $state(false);
  teamPickerOpen = $state(false);
  floorPickerOpen = $state(false);
  #menuWasOpened = false;
  // The tools' hand-overs for the small-screen top bar: the scba page's team choice and the
  // floor page's plan choice.
  teamBar = $state<ScbaTeamBar | undefined>();
  floorBar = $state<FloorplanBar | undefined>();

  // Dialogs over the map: the hazard editor and the symbol editor of a geographic sector.
  hazardId = $state<string | undefined>();
  sectorId = $state<string | undefined>();

  // A selected photo shows its gallery in the side pane (the drawer on small screens).
  readonly selectedPhoto = $derived.by(() => {
    void this.view.revision;
    const id = this.selectedId;
    if (!id) return undefined;
    const object = this.opened.model.getObjects().get(id);
    return object?.properties?.['type'] === 'photo' && object.properties['deleted'] !== true
      ? id
      : undefined;
  });
  // The gallery and the viewer list the photos of the selected photo's own canvas.
  readonly photoCanvas = $derived.by(() => {
    void this.view.revision;
    const canvasId = this.selectedPhoto
      ? this.opened.model.getObjects().get(this.selectedPhoto)?.properties?.['canvasId']
      : undefined;
    return typeof canvasId === 'string' && canvasId !== 'm'
      ? this.opened.gated.floorplanDrawingModel(canvasId)
      : this.opened.gated.mapDrawingModel('m');
  });
  readonly sidePaneShown = $derived(
    (this.secondary !== undefined || this.selectedPhoto !== undefined) && !this.small
  );
  readonly navBeside = $derived(
    this.sidePaneShown && !this.small
      ? pageNavBesidePane(this.sidePaneWidth, this.layoutWidth)
      : undefined
  );
  readonly visible = $derived(
    visibleRect({
      containerWidth: this.containerSize.width,
      containerHeight: this.containerSize.height,
      sidePaneWidth: this.sidePaneWidth,
      sidePaneShown: this.sidePaneShown,
      small: this.small,
      drawerHeight: this.selectedId ? this.drawerHeight : 0,
      timelineBarHeight:
        this.timelineOpen && this.timelineBarHeight > 0 ? this.timelineBarHeight : undefined
    })
  );
  readonly shareAllowed = $derived(this.demo || !this.view.readOnly || this.stores.sharing.asked);

  readonly #here = $derived({
    id: this.opened.documentId,
    primary: this.primary,
    secondary: this.secondary,
    selected: this.selectedId,
    windowWidth: this.windowWidth
  });

  // Navigation: every target keeps the open timeline.
  go(target: string, options?: { forcePush?: boolean }): void {
    void smartGoto(
      withTimeline(target, {
        open: this.timelineOpen,
        forced: timelineState.forced,
        t: this.query.get('t') ?? undefined
      }),
      options
    );
  }

  openPrimary(next: PrimaryPage): void {
    this.closeMenus();
    this.go(primaryTarget(this.#here, next));
  }

  /** Opens `next`, or closes the secondary page when `next` is absent or already open. */
  openSecondary = (next: SecondaryPage | undefined): void => {
    this.closeMenus();
    this.go(secondaryTarget(this.#here, next));
  };

  /** Replaces the address with the primary page `next`, keeping the rest of the page. */
  replacePrimary(next: PrimaryPage): void {
    void smartGoto(primaryTarget(this.#here, next), { forceReplace: true });
  }

  select = (objectId: string | undefined): void => {
    const path = page.url.pathname;
    const search = withQuery(page.url.search, { o: objectId });
    this.go(`${path}${search}`);
  };

  replaceQuery(values: Record<string, string | undefined>): void {
    const target = `${page.url.pathname}${withQuery(page.url.search, values)}`;
    void smartGoto(target, { forceReplace: true });
  }

  // The canvas shows its own card; only photos go into the address, for their gallery.
  // (Putting every selection there re-renders the page in the middle of a symbol's drag.)
  onCanvasSelect = (id: string | undefined): void => {
    const photo =
      id !== undefined && this.opened.model.getObjects().get(id)?.properties?.['type'] === 'photo';
    if (photo || (id === undefined && this.selectedPhoto !== undefined)) this.select(id);
  };

  closeMenus = (): void => {
    this.menuOpen = false;
    this.pickerOpen = false;
    this.teamPickerOpen = false;
    this.floorPickerOpen = false;
  };

  /** The first menu or page picker opened on this page is counted in the demo. */
  noteFirstMenu(): void {
    if (this.#menuWasOpened) return;
    this.#menuWasOpened = true;
    if (this.demo && !this.desktop) trackPageview('/demo-menu');
  }

  /** The geographic sectors of the organisation chart are edited on the map. */
  openMapSector = (zoneId: string): void => {
    this.closeMenus();
    const onMap = this.primary === 'floor' ? 'outline' : this.primary;
    const keep = !this.small && this.secondary ? `/${this.secondary}` : '';
    this.go(`/missions/${this.opened.documentId}/${onMap}${keep}?o=${encodeURIComponent(zoneId)}`);
    this.sectorId = zoneId;
  };

  openHazardEditor = (objectId: string): void => {
    this.hazardId = objectId;
  };

  #pushedTimeline = false;

  /** Leaves the timeline (back to the entry it pushed, if any), or opens it on a new entry. */
  toggleTimeline = (): void => {
    this.closeMenus();
    if (this.timelineOpen) {
      if (this.#pushedTimeline) {
        this.#pushedTimeline = false;
        history.back();
      } else this.replaceQuery({ timeline: undefined, t: undefined });
      return;
    }
    const keep = this.secondary && this.secondary !== 'scba' ? `/${this.secondary}` : '';
    const search = withQuery(page.url.search, { o: undefined, timeline: '1' });
    this.#pushedTimeline = true;
    void smartGoto(`/missions/${this.opened.documentId}/${this.primary}${keep}${search}`, {
      forcePush: true
    });
  };

  toStartArea(): void {
    this.closeMenus();
    if (this.missionRect) this.viewRequest = { ...this.missionRect, source: 'init' };
  }
}

const KEY = Symbol('mission-editor');

export function setEditorContext(state: EditorState): EditorState {
  return setContext(KEY, state);
}

export function getEditorContext(): EditorState {
  const state = getContext<EditorState | undefined>(KEY);
  if (!state) throw new Error('mission editor part rendered outside the mission editor');
  return state;
}
