// Every screen a user can reach, in flows: a flow starts in a fresh browser profile and
// walks from one screen to the next as a user does (clicks and keys); the double is only
// told what the backend would already hold (tenants, people, invitations, missions).
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { CDPSession, Page } from 'playwright-core';
import type { Allowances } from './checks.ts';
import type { Session } from '../browser/harness.ts';
import type { Json } from '../browser/double.ts';
import { pictogramFlow } from './pictograms.ts';

export interface Tour {
  page: Page;
  cdp: CDPSession;
  /** "wide" or "phone". */
  size: string;
  /** The organisation's language, which the workspace speaks. */
  locale: TourLocale;
  /** The message of that key in the tour's language. */
  say(key: string): string;
  session: Session;
  url(path: string): string;
  /** A control request to the double (what the backend holds). */
  control(path: string, body?: unknown): Promise<Json>;
  /** Waits until fonts, finite animations and maps have settled. */
  quiet(): Promise<void>;
  /** The flow's main mission, once seeded (each size runs its flows against its own double). */
  mission?: string;
  close(): Promise<void>;
}

export interface Screen {
  name: string;
  /** Brings the page from the flow's previous screen to this one. */
  reach(t: Tour): Promise<void>;
  /** Held against a committed golden screenshot. */
  golden?: boolean;
  /** Selectors painted over in the screenshot (clocks, dates, codes). */
  mask?: string[];
  allow?: Allowances;
  /** What this screen's layout must hold: each text returned is a finding. */
  expect?(t: Tour): Promise<string[]>;
}

export interface Flow {
  name: string;
  sizes?: string[];
  /** The languages the flow runs in; English only when not given. */
  locales?: TourLocale[];
  start?(t: Tour): Promise<void>;
  screens: Screen[];
}

export type TourLocale = 'en' | 'nb' | 'da';

const MESSAGES = join(import.meta.dirname, '..', '..', 'src', 'lib', 'i18n', 'messages');
const catalogues = new Map<TourLocale, Record<string, string>>();
const catalogue = (locale: TourLocale): Record<string, string> => {
  let c = catalogues.get(locale);
  if (!c) {
    c = JSON.parse(readFileSync(join(MESSAGES, `${locale}.json`), 'utf8')) as Record<
      string,
      string
    >;
    catalogues.set(locale, c);
  }
  return c;
};

export function say(locale: TourLocale, key: string): string {
  const text = catalogue(locale)[key];
  if (text === undefined) throw new Error(`no message ${key}`);
  return text;
}

/**
 * The English of every message without placeholders whose text in the language differs:
 * on a page in that language, such a text is one left untranslated.
 */
export function englishOnly(locale: TourLocale): Set<string> {
  const en = catalogue('en');
  const other = catalogue(locale);
  const out = new Set<string>();
  for (const [key, text] of Object.entries(en))
    if (!text.includes('{') && other[key] !== undefined && other[key] !== text) out.add(text);
  // A text that is also some other message's translation is not English only.
  for (const text of Object.values(other)) out.delete(text);
  return out;
}

export const TENANT = 'tenant-1';
const TENANT_NAME = 'Tour Fire Brigade';
export const BOUNDS = { north: 59.92, south: 59.9, east: 10.76, west: 10.72 };

const goto = (path: string) => async (t: Tour) => {
  await t.page.goto(t.url(path));
};
const text = (t: Tour, value: string | RegExp) => t.page.getByText(value).first().waitFor();
const button = (t: Tour, name: string | RegExp) =>
  t.page.getByRole('button', { name, exact: typeof name === 'string' }).first();

let codes = 0;

/** Signs the flow's browser in by an invitation code, as a crew member does. */
export async function signInByCode(t: Tour): Promise<void> {
  await t.control('tenants', {
    tenant_id: TENANT,
    display_name: TENANT_NAME,
    locale: t.locale,
    country: 'NO'
  });
  const code = `TOUR${String(++codes).padStart(4, '0')}`;
  await t.control('invites', {
    code,
    tenant_id: TENANT,
    tenant_name: TENANT_NAME,
    device_name: 'Engine 1'
  });
  await t.page.goto(t.url('/enrollment/sign-in'));
  await button(t, /Access code/).click();
  await t.page.getByRole('textbox').fill(code);
  await t.page.waitForURL(/\/enrollment\/invite-confirm$/);
  await button(t, 'Activate device').click();
  await t.page.waitForURL((u) => u.pathname === '/missions');
  // The mission list takes on the organisation's language (reloading once for it).
  await t.page.waitForFunction((l) => document.documentElement.lang === l, t.locale);
}

/** A mission the backend already holds, with its settings and objects. */
async function seedMission(t: Tour, name: string, objects: Json[] = []): Promise<string> {
  const doc = randomUUID();
  const settings = {
    object_id: doc,
    object_type: 'mapsettings',
    op: 'add',
    path: '',
    value: {
      name,
      kind: 'real',
      start_at: new Date('2026-12-24T08:00:00Z').toISOString(),
      bounds: BOUNDS,
      labels: []
    }
  };
  // The objects come as a later change, so that the history has more than one step.
  const changes = [{ request_id: randomUUID(), patches: [settings] }];
  if (objects.length) changes.push({ request_id: randomUUID(), patches: objects });
  await t.control('feed/commit', { document_id: doc, tenant: TENANT, changes });
  return doc;
}

const symbol = (type: string, lat: number, lng: number, caption = '') => ({
  object_id: randomUUID(),
  object_type: 'mapobject',
  op: 'add',
  path: '',
  value: {
    canvasId: 'm',
    type,
    markerValue: '',
    caption,
    comment: '',
    position: { lat, lng }
  }
});

/** A closed drawing of `stroke` through the given places (web Mercator metres). */
const drawing = (stroke: string, points: [lat: number, lng: number][]) => {
  const R = 6378137;
  const nodes: Json = {};
  const edges: Json = {};
  points.forEach(([lat, lng], i) => {
    const id = String(i + 1).padStart(5, '0');
    nodes[id] = {
      x: (R * lng * Math.PI) / 180,
      y: R * Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360))
    };
    const next = String(((i + 1) % points.length) + 1).padStart(5, '0');
    edges[`${id}>${next}`] = {};
  });
  return {
    object_id: randomUUID(),
    object_type: 'mapdrawing',
    op: 'add',
    path: '',
    value: { canvasId: 'm', stroke, nodes, edges }
  };
};

const hazard = (lat: number, lng: number) => {
  const R = 6378137;
  return {
    object_id: randomUUID(),
    object_type: 'mapobject',
    op: 'add',
    path: '',
    value: {
      canvasId: 'm',
      type: 'cbrne',
      position: {
        x: (R * lng * Math.PI) / 180,
        y: R * Math.log(Math.tan(Math.PI / 4 + (lat * Math.PI) / 360))
      },
      radius: 300,
      comment: ''
    }
  };
};

/**
 * Clicks a symbol on the map until its card shows: where it stays for a moment (the map
 * may still be settling into its view), and again when a click went nowhere (a closing
 * dialog took it).
 */
async function clickSymbol(t: Tour, objectId: string): Promise<void> {
  const el = t.page.locator(`.symbol-layer [data-object-id="${objectId}"]`);
  await el.waitFor();
  const card = t.page.getByTestId('symbol-card');
  for (let attempt = 1; ; attempt++) {
    let b = (await el.boundingBox())!;
    for (let still = 0; still < 20; still++) {
      await t.page.waitForTimeout(100);
      const now = (await el.boundingBox())!;
      if (now.x === b.x && now.y === b.y) break;
      b = now;
    }
    await t.page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    const shown = await card.waitFor({ timeout: 3000 }).then(
      () => true,
      () => false
    );
    if (shown || attempt === 3) return;
  }
}

/** The share of the viewport's height an element takes. */
const heightShare = (t: Tour, selector: string) =>
  t.page
    .locator(selector)
    .first()
    .evaluate((el) => el.getBoundingClientRect().height / innerHeight);

/** How many lines an element's text takes. */
const lineCount = (t: Tour, selector: string) =>
  t.page
    .locator(selector)
    .first()
    .evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    });

/** How many visible elements show exactly this text. */
const shownTimes = (t: Tour, text: string) =>
  t.page.evaluate((wanted) => {
    let n = 0;
    for (const el of document.body.querySelectorAll('*')) {
      const own = [...el.childNodes].some(
        (c) => c.nodeType === Node.TEXT_NODE && c.textContent?.trim()
      );
      if (!own || (el.textContent ?? '').trim().toLowerCase() !== wanted.toLowerCase()) continue;
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0 && getComputedStyle(el).visibility === 'visible') n++;
    }
    return n;
  }, text);

const escape = async (t: Tour) => {
  await t.page.keyboard.press('Escape');
};

/**
 * Opens one of the workspace's pages (the message key of its name): from its tab on a wide screen, from the top bar's
 * page picker on a small one.
 */
const tab = (key: string) => async (t: Tour) => {
  const name = t.say(key);
  const tabButton = t.page
    .getByRole('navigation', { name: t.say('mission_editor_pages') })
    .getByRole('button', { name, exact: true });
  if (await tabButton.isVisible()) return tabButton.click();
  await t.page.locator('.top-bar .picker-button').first().click();
  await t.page.getByRole('option', { name, exact: true }).click();
};

/** The objects of the tour's main mission. */
const ENGINE = symbol('firetruck', 59.91, 10.74, 'Engine 1');
const HAZARD = hazard(59.916, 10.752);
const MAIN_OBJECTS = [
  ENGINE,
  symbol('command', 59.912, 10.745),
  symbol('laddertruck', 59.909, 10.736, 'Ladder 2'),
  symbol('ambulance', 59.908, 10.744),
  HAZARD,
  drawing('red', [
    [59.913, 10.735],
    [59.913, 10.748],
    [59.907, 10.748],
    [59.907, 10.735]
  ]),
  drawing('blue', [
    [59.904, 10.728],
    [59.904, 10.732],
    [59.902, 10.73]
  ])
];

async function openMain(t: Tour): Promise<void> {
  await t.page.goto(t.url(`/missions/${t.mission}/outline`));
  await t.page.getByTestId('map-pane').waitFor();
  await symbolShown(t, ENGINE.object_id);
}

const symbolShown = (t: Tour, objectId: string) =>
  t.page.locator(`.symbol-layer [data-object-id="${objectId}"]`).waitFor();

/**
 * Back to the map from the dialogs over it, by Escape as a user does: the page stays, so
 * the map is not loaded again. A symbol's card stays (a click on another symbol moves it).
 */
async function backToMap(t: Tour): Promise<void> {
  const over = t.page.locator('[role="dialog"]:not([data-testid="symbol-card"])');
  for (let press = 1; (await over.count()) > 0; press++) {
    if (press > 3) throw new Error('Escape did not close the dialog over the map');
    await escape(t);
    await over
      .first()
      .waitFor({ state: 'detached', timeout: 2000 })
      .catch(() => {});
  }
}

/** A signed-in crew member with two missions, one of them with symbols and drawings. */
async function crewWithMissions(t: Tour): Promise<void> {
  await signInByCode(t);
  t.mission = await seedMission(t, 'Brann Storgata 5', MAIN_OBJECTS);
  await seedMission(t, 'Trafikkulykke E18');
}

/** Screens of the workspace flow that its runs in other languages walk through too. */
const DRAW: Screen = {
  name: 'mission-draw',
  reach: async (t) => {
    await escape(t);
    await button(t, t.say('paint_controls_button_draw')).click();
    await t.page.getByTestId('draw-panel').waitFor();
  }
};
const OBJECTS: Screen = {
  name: 'mission-objects',
  reach: async (t) => {
    await button(t, t.say('paint_controls_button_objects')).click();
    await t.page.locator('[data-tab="primary"]').waitFor();
  }
};
const SYMBOL_CARD: Screen = {
  name: 'mission-symbol-card',
  reach: async (t) => {
    await button(t, t.say('paint_controls_button_move')).click();
    await clickSymbol(t, ENGINE.object_id);
    await t.page.getByTestId('symbol-card').waitFor();
  }
};
const HAZARD_EDITOR: Screen = {
  name: 'mission-hazard-editor',
  reach: async (t) => {
    await backToMap(t);
    await clickSymbol(t, HAZARD.object_id);
    await t.page.getByTestId('symbol-card').locator('[role="button"]').first().click();
    await t.page
      .getByTestId('handbook-selector')
      .or(t.page.locator('[data-phase]'))
      .first()
      .waitFor();
  }
};
const WIND_DIALOG: Screen = {
  name: 'mission-wind-dialog',
  reach: async (t) => {
    await backToMap(t);
    await t.page.getByTestId('wind-indicator').click();
    await t.page.getByRole('dialog').waitFor();
  }
};
const SCBA: Screen = {
  name: 'mission-scba',
  reach: async (t) => {
    await escape(t);
    await tab('mission_editor_nav_scba')(t);
    await t.page.getByTestId('scba-card').first().waitFor();
  }
};
const SCBA_MEASURE: Screen = {
  name: 'mission-scba-measure',
  reach: async (t) => {
    await t.page.getByTestId('scba-measure').first().click();
    await t.page.getByTestId('pressure-input').waitFor();
  }
};

/** The workspace's mission, SCBA and hazard-editor screens, reached in the tour's language. */
const workspaceInLanguage: Flow = {
  name: 'mission workspace in other languages',
  locales: ['nb', 'da'],
  start: async (t) => {
    await crewWithMissions(t);
    await openMain(t);
  },
  screens: [
    { name: 'mission-outline', reach: async () => {} },
    DRAW,
    OBJECTS,
    SYMBOL_CARD,
    HAZARD_EDITOR,
    WIND_DIALOG,
    SCBA,
    SCBA_MEASURE
  ]
};

export const FLOWS: Flow[] = [
  {
    name: 'sign-in',
    screens: [
      {
        name: 'welcome',
        golden: true,
        reach: async (t) => {
          await goto('/enrollment/login')(t);
          await text(t, 'Welcome to Quorbel!');
        }
      },
      {
        name: 'sign-in-chooser',
        golden: true,
        reach: async (t) => {
          await button(t, 'Join an existing organization').click();
          await text(t, 'How would you like to sign in?');
        }
      },
      {
        name: 'email',
        reach: async (t) => {
          await button(t, /Email address/).click();
          await text(t, 'Sign in with email');
        }
      },
      {
        name: 'email-filled',
        reach: async (t) => {
          // An address with letters outside ASCII, as Norwegian and Danish ones often are.
          await t.page.getByRole('textbox').fill('kari@brønn.no');
          await button(t, 'Send code').waitFor();
        }
      },
      {
        name: 'email-verify',
        mask: ['input'],
        reach: async (t) => {
          await t.control('people', { email: 'kari@brann.test', name: null });
          await t.page.getByRole('textbox').fill('kari@brann.test');
          await button(t, 'Send code').click();
          await t.page.waitForURL(/\/enrollment\/email\/verify/);
          await text(t, 'kari@brann.test');
        }
      },
      {
        name: 'email-profile',
        reach: async (t) => {
          const { messages } = await t.control('mailbox');
          const code = messages.findLast((m: Json) => m.to === 'kari@brann.test').code;
          await t.page.getByRole('textbox').first().fill(code);
          await text(t, "What's your name?");
        }
      }
    ]
  },
  {
    name: 'access code',
    screens: [
      {
        name: 'code-input',
        reach: async (t) => {
          await goto('/enrollment/sign-in')(t);
          await button(t, /Access code/).click();
          await text(t, 'Enter 8-digit code');
        }
      },
      {
        name: 'code-input-refused',
        reach: async (t) => {
          await t.page.getByRole('textbox').fill('NOPE1234');
          await text(t, /Network error|not valid|expired|Invalid/);
        }
      },
      {
        name: 'invite-confirm',
        expect: async (t) =>
          (await t.page.getByRole('heading').count()) > 0 ? [] : ['the page has no heading'],
        golden: true,
        reach: async (t) => {
          await t.control('invites', {
            code: 'INVITE77',
            tenant_id: TENANT,
            tenant_name: TENANT_NAME,
            device_name: 'Ladder 7'
          });
          await goto('/enrollment/sign-in')(t);
          await button(t, /Access code/).click();
          await t.page.getByRole('textbox').fill('INVITE77');
          await t.page.waitForURL(/\/enrollment\/invite-confirm$/);
          await text(t, 'Ladder 7');
        }
      }
    ]
  },
  {
    name: 'organisation sign-up',
    screens: [
      {
        name: 'tenant-signup',
        golden: true,
        reach: async (t) => {
          await goto('/enrollment/login')(t);
          await button(t, 'Set up a new organization').click();
          await t.page.waitForURL(/tenant-signup/);
          await t.page.locator('form').first().waitFor();
        }
      },
      {
        name: 'tenant-signup-errors',
        reach: async (t) => {
          await t.page.locator('form button[type="submit"]').first().click();
        }
      },
      {
        name: 'tenant-signup-country',
        reach: async (t) => {
          await t.page.getByRole('button', { name: 'Country code' }).first().click();
          await t.page.getByRole('listbox').first().waitFor();
        }
      }
    ]
  },
  {
    name: 'other open pages',
    screens: [
      {
        name: 'unsupported-browser',
        reach: goto('/enrollment/unsupported-browser')
      },
      {
        name: 'join-link-bad',
        reach: async (t) => {
          await goto('/join/not-a-token')(t);
          await t.page.locator('main, [role="alert"], h1').first().waitFor();
        }
      },
      {
        name: 'admin-not-signed-in',
        reach: async (t) => {
          await goto('/admin')(t);
          await t.page.waitForURL(/enrollment|admin/);
          await t.page.locator('h1, h2, p').first().waitFor();
        }
      }
    ]
  },
  {
    // One signed-in browser from the empty mission list through an archived mission to
    // the workspace: each part goes on from where the one before left the page, so the
    // crew member signs in once.
    name: 'signed in',
    start: signInByCode,
    screens: [
      {
        name: 'mission-list-empty',
        golden: true,
        reach: (t) => text(t, /To get started, create a new mission/)
      },
      {
        name: 'mission-list-settings',
        reach: async (t) => {
          await button(t, 'Settings').click();
          await t.page.getByRole('menu').first().waitFor();
        }
      },
      {
        name: 'mission-list',
        golden: true,
        mask: ['[data-testid="thumbnail"]'],
        reach: async (t) => {
          await escape(t);
          t.mission = await seedMission(t, 'Brann Storgata 5', MAIN_OBJECTS);
          await seedMission(t, 'Trafikkulykke E18');
          await t.page.reload();
          await text(t, 'Brann Storgata 5');
          await text(t, 'Trafikkulykke E18');
        }
      },
      {
        name: 'mission-card-menu',
        reach: async (t) => {
          await button(t, 'More options').click();
          await t.page.getByRole('menuitem').first().waitFor();
        }
      },
      {
        name: 'mission-edit-dialog',
        reach: async (t) => {
          await t.page.getByRole('menuitem', { name: 'Edit' }).click();
          await t.page.getByRole('dialog').waitFor();
        }
      },
      {
        name: 'mission-end-dialog',
        reach: async (t) => {
          await escape(t);
          await t.page
            .getByRole('dialog')
            .waitFor({ state: 'detached' })
            .catch(() => {});
          await button(t, 'More options').click();
          await t.page.getByRole('menuitem', { name: 'End mission' }).click();
          await t.page.getByRole('dialog').waitFor();
        }
      },
      {
        name: 'new-mission-area',
        reach: async (t) => {
          await goto('/missions')(t);
          await t.page.getByTestId('new-mission').first().click();
          await t.page.waitForURL(/\/missions\/new/);
          await t.page.getByTestId('edit-bounds-select').first().waitFor();
        }
      },
      {
        name: 'new-mission-form',
        reach: async (t) => {
          await t.page.getByTestId('edit-bounds-select').first().click();
          await t.page.getByTestId('create-mission').waitFor();
        }
      },
      {
        name: 'mission-archived',
        golden: true,
        mask: ['[data-timeline-bar] .stepper .label'],
        reach: async (t) => {
          const doc = randomUUID();
          await t.control('feed/commit', {
            document_id: doc,
            tenant: TENANT,
            changes: [
              {
                request_id: randomUUID(),
                patches: [
                  {
                    object_id: doc,
                    object_type: 'mapsettings',
                    op: 'add',
                    path: '',
                    value: {
                      name: 'Skogbrann 2025',
                      kind: 'real',
                      start_at: '2025-06-01T08:00:00Z',
                      end_at: '2025-06-02T08:00:00Z',
                      status: 'archived',
                      bounds: BOUNDS,
                      labels: []
                    }
                  },
                  ENGINE
                ]
              }
            ]
          });
          await t.page.goto(t.url(`/missions/${doc}/outline`));
          await t.page.getByTestId('map-pane').waitFor();
          await t.page
            .getByTestId('locked-banner')
            .or(t.page.getByTestId('mission-readonly'))
            .first()
            .waitFor();
        }
      },
      // The workspace, from the list's signed-in browser: the list's first mission is the
      // one crewWithMissions would seed.
      { name: 'mission-outline', golden: true, reach: openMain },
      {
        name: 'mission-menu',
        reach: async (t) => {
          await button(t, 'Menu').click();
          await t.page.getByRole('menuitem').first().waitFor();
        }
      },
      { ...DRAW, golden: true },
      ...['move', 'line', 'erase'].map((tool) => ({
        name: `mission-draw-${tool}`,
        reach: async (t: Tour) => {
          await t.page.locator(`[data-sub-tool="${tool}"]`).click();
        }
      })),
      {
        name: 'mission-draw-hose',
        reach: async (t) => {
          await t.page.locator('[data-palette-entry="firehose"]').click();
          await t.page.locator('[data-sub-tool="pump"]').waitFor();
        }
      },
      {
        name: 'mission-draw-pump',
        reach: async (t) => {
          await t.page.locator('[data-sub-tool="pump"]').click();
        }
      },
      { ...OBJECTS, golden: true },
      ...['secondary', 'personer', 'soner'].map((id) => ({
        name: `mission-objects-${id}`,
        reach: async (t: Tour) => {
          await t.page.locator(`[data-tab="${id}"]`).click();
        }
      })),
      SYMBOL_CARD,
      {
        name: 'mission-symbol-editor',
        reach: async (t) => {
          await t.page.getByTestId('symbol-card').locator('[role="button"]').first().click();
          await t.page.getByTestId('symbol-editor').waitFor();
        }
      },
      { ...HAZARD_EDITOR, golden: true },
      WIND_DIALOG,
      {
        name: 'mission-satellite',
        reach: async (t) => {
          await escape(t);
          await tab('mission_editor_nav_satellite')(t);
        }
      },
      {
        name: 'mission-drawing-page',
        reach: tab('mission_editor_nav_floor')
      },
      {
        name: 'mission-info',
        reach: async (t) => {
          await tab('mission_editor_nav_information')(t);
          await t.page.getByTestId('side-pane').waitFor();
        }
      },
      {
        name: 'mission-els',
        golden: true,
        reach: async (t) => {
          await tab('mission_editor_nav_els')(t);
          await button(t, 'Logistics').waitFor();
        }
      },
      {
        name: 'mission-els-role',
        reach: async (t) => {
          await button(t, 'Logistics').click();
        }
      },
      {
        name: 'mission-operations',
        reach: async (t) => {
          await escape(t);
          await tab('mission_editor_nav_plan')(t);
        }
      },
      {
        ...SCBA,
        golden: true,
        mask: ['[data-testid="scba-elapsed"]', '[data-testid="scba-remaining"]'],
        expect: async (t) =>
          (await shownTimes(t, 'Team 1')) <= 2
            ? []
            : ["the team's name shows more than in the top bar and on its card"]
      },
      SCBA_MEASURE,
      {
        name: 'mission-timeline',
        // The selected time is the tour's own day and hour.
        mask: ['[data-timeline-bar] .stepper .label'],
        expect: async (t) => {
          const share = await heightShare(t, '[data-timeline-bar]');
          return share <= 0.3
            ? []
            : [`the timeline bar takes ${Math.round(share * 100)} % of the screen's height`];
        },
        golden: true,
        reach: async (t) => {
          await escape(t);
          await tab('mission_editor_nav_outline')(t);
          await symbolShown(t, ENGINE.object_id);
          await button(t, 'Menu').click();
          await t.page.getByRole('menuitem', { name: 'View timeline' }).click();
          await t.page.locator('[data-timeline-bar]').waitFor();
        }
      },
      {
        name: 'mission-timeline-step',
        reach: async (t) => {
          // A step back in the history, from the keyboard.
          await t.page.locator('body').press('ArrowLeft');
        }
      },
      {
        name: 'mission-share',
        reach: async (t) => {
          await button(t, 'Exit timeline').click();
          await t.page.locator('[data-timeline-bar]').waitFor({ state: 'detached' });
          await button(t, 'Menu').click();
          await t.page.getByRole('menuitem', { name: 'Share with others' }).click();
          await text(t, 'Who has access');
        }
      },
      {
        name: 'mission-offline',
        reach: async (t) => {
          await t.page.getByTestId('side-pane').getByRole('button', { name: 'Close' }).click();
          await t.page.getByTestId('side-pane').waitFor({ state: 'hidden' });
          // The faces the map's captions use arrive once drawn; offline before that, the
          // page would draw them with a fallback face.
          await t.quiet();
          await t.session.context.setOffline(true);
          await text(t, 'Network problems');
        }
      },
      {
        name: 'mission-back-online',
        reach: async (t) => {
          await t.session.context.setOffline(false);
          await t.page.getByText('Network problems').waitFor({ state: 'detached', timeout: 30000 });
        }
      }
    ]
  },
  pictogramFlow(signInByCode),
  {
    // A browser of its own: after the workspace, the page's background work for the
    // missions it opened runs on and slowed these screens by half.
    name: 'administration',
    start: async (t) => {
      await signInByCode(t);
      const { person_id } = await t.control('admin/persons', {
        email: 'leder@brann.test',
        name: 'Kari Leder',
        msisdn: '4741100001',
        tenants: { [TENANT]: { scopes: ['read', 'write', 'admin'] } }
      });
      const devices: Json[] = await t.control('devices');
      const mine = devices.findLast((d) => d.tenant_id === TENANT);
      await t.control('admin/bind', { credential_id: mine.credential_id, person_id });
      await t.control('device-scopes', { tenant_id: TENANT, scopes: ['admin'] });
      await t.control('admin/bounds', { tenant_id: TENANT, bounds: BOUNDS });
      await t.control('admin/seed', { tenant_id: TENANT, users: 6, devices: 3, invites: 1 });
    },
    screens: [
      {
        name: 'admin-tenant',
        expect: async (t) =>
          (await lineCount(t, '.tenant-name')) === 1
            ? []
            : ["the organisation's name in the header takes more than one line"],
        reach: async (t) => {
          await t.page.goto(t.url('/missions'));
          await button(t, 'Settings').click();
          await t.page.getByRole('menuitem', { name: 'Manage account' }).click();
          await t.page.waitForURL(/\/admin\//);
          await button(t, 'Add user').waitFor();
        }
      },
      {
        name: 'admin-add-user',
        reach: async (t) => {
          await button(t, 'Add user').click();
          await t.page.getByRole('dialog').waitFor();
        }
      },
      {
        name: 'admin-add-user-country',
        reach: async (t) => {
          await t.page.getByRole('dialog').getByRole('button', { name: 'Country code' }).click();
          await t.page.getByRole('listbox').first().waitFor();
        }
      },
      {
        name: 'admin-add-device',
        reach: async (t) => {
          await escape(t);
          await escape(t);
          await t.page
            .getByRole('dialog')
            .waitFor({ state: 'detached' })
            .catch(() => {});
          await button(t, 'Add device').click();
          await t.page.getByRole('dialog').locator('input').fill('Vaktrom iPad');
        }
      },
      {
        name: 'admin-device-code',
        mask: ['[data-testid="code"]'],
        reach: async (t) => {
          await t.page
            .getByRole('dialog')
            .getByRole('button', { name: 'Create invitation' })
            .click();
          await t.page.getByTestId('code').waitFor();
        }
      },
      {
        name: 'admin-row-menu',
        reach: async (t) => {
          await escape(t);
          await t.page
            .getByRole('dialog')
            .waitFor({ state: 'detached' })
            .catch(() => {});
          await button(t, '⋯').click();
          await t.page.getByRole('menuitem').first().waitFor();
        }
      },
      {
        // The resource dialog: its Vehicles and Persons tabs and the vehicles' pictures.
        name: 'admin-add-resource',
        reach: async (t) => {
          await escape(t);
          await button(t, 'Add station').click();
          const dialog = t.page.getByRole('dialog');
          await dialog.getByLabel('Station name').fill('Sentrum');
          await dialog.getByRole('button', { name: 'Save' }).click();
          await dialog.waitFor({ state: 'detached' });
          await button(t, 'Add resource to Sentrum').click();
          await t.page.getByRole('dialog').getByRole('radiogroup').locator('img').first().waitFor();
        }
      },
      {
        name: 'admin-gps',
        reach: async (t) => {
          await escape(t);
          await t.page.goto(t.url(`/admin/${TENANT}/gps`));
          await t.page.locator('main, h1, h2').first().waitFor();
        }
      }
    ]
  },
  workspaceInLanguage
];
