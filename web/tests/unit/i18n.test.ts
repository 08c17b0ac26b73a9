import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  applyTenantLocale,
  compassPoints,
  formatDate,
  formatDateTime,
  formatTime,
  initLocale,
  type Locale,
  type LocaleSources,
  matchLocale,
  navigationChangesLocale,
  noteTenantLocale,
  regionalLocaleTag,
  SUPPORTED_LOCALES
} from '../../src/lib/i18n';
import { peekLocale, setCurrentLocale } from '../../src/lib/i18n/locale.svelte';
import * as m from '../../src/lib/i18n/messages';

describe('matchLocale', () => {
  it.each([
    [['nn-NO', 'en-US'], 'nb'],
    [['no'], 'nb'],
    [['sv-SE', 'da-DK'], 'da'],
    [['fr-FR'], undefined],
    [['EN-gb'], 'en'],
    [[''], undefined]
  ])('%j', (tags, locale) => {
    expect(matchLocale(tags)).toBe(locale);
  });
});

function sources(over: Partial<LocaleSources> & { stored?: { override?: string } } = {}) {
  const stored = { override: undefined as string | undefined, ...over.stored };
  const log: string[] = [];
  const s: LocaleSources = {
    forced: () => undefined,
    build: () => undefined,
    device: () => ['en-US'],
    getOverride: async () => {
      log.push('getOverride');
      return stored.override;
    },
    setOverride: async (l) => {
      stored.override = l;
    },
    clearOverride: async () => {
      stored.override = undefined;
    },
    getTenantLocale: async () => {
      log.push('getTenantLocale');
      return undefined;
    },
    demoInBrowser: () => false,
    demoLocale: () => 'nb',
    ...over
  };
  return { s, stored, log };
}

const url = (q = '') => new URL(`https://app.test/enrollment/login${q}`);

describe('initLocale', () => {
  beforeEach(() => setCurrentLocale('en'));

  it('a forced language wins and no stored source is read', async () => {
    const { s, stored, log } = sources({ forced: () => 'da', stored: { override: 'nb' } });
    await initLocale(url('?locale=en'), s);
    expect(peekLocale()).toBe('da');
    expect(stored.override).toBe('nb');
    expect(log).toEqual([]);
  });

  it('a forced value that is not supported does not count', async () => {
    const { s } = sources({ forced: () => 'de', device: () => ['da'] });
    await initLocale(url(), s);
    expect(peekLocale()).toBe('da');
  });

  it('the build language wins over the device languages', async () => {
    const { s } = sources({ build: () => 'nb-NO', device: () => ['en-US'] });
    await initLocale(url(), s);
    expect(peekLocale()).toBe('nb');
  });

  it.each([
    ['?locale=DA', 'da', 'da'],
    ['?locale=no', undefined, 'en'],
    ['?locale=', undefined, 'en'],
    ['', 'nb', 'nb']
  ])('the URL %j leaves the override %j', async (query, override, locale) => {
    const { s, stored } = sources({ stored: { override: 'nb' } });
    await initLocale(url(query), s);
    expect(stored.override).toBe(override);
    expect(peekLocale()).toBe(locale);
  });

  it('a demo in a browser speaks the market language over the organisation language', async () => {
    const { s, log } = sources({
      demoInBrowser: () => true,
      demoLocale: () => 'nb',
      getTenantLocale: async () => 'da'
    });
    await initLocale(url(), s);
    expect(peekLocale()).toBe('nb');
    expect(log).not.toContain('getTenantLocale');
  });

  it('the organisation language applies last', async () => {
    const { s } = sources({ getTenantLocale: async () => 'da' });
    await initLocale(url(), s);
    expect(peekLocale()).toBe('da');
  });

  it('an override wins over the organisation language', async () => {
    const { s } = sources({ stored: { override: 'en' }, getTenantLocale: async () => 'da' });
    await initLocale(url(), s);
    expect(peekLocale()).toBe('en');
  });
});

describe('applyTenantLocale', () => {
  function env(override?: Locale) {
    const storage = new Map<string, string>();
    const state = { reloads: 0, tenant: undefined as string | undefined };
    return {
      state,
      storage,
      env: {
        sources: sources({ stored: { override } }).s,
        setTenantLocale: async (l: Locale) => {
          state.tenant = l;
        },
        navigationsSettled: async () => {},
        storage: () => ({
          getItem: (k: string) => storage.get(k) ?? null,
          setItem: (k: string, v: string) => void storage.set(k, v)
        }),
        reload: () => void state.reloads++,
        due: {} as { locale?: Locale }
      }
    };
  }

  it('stores the language and reloads a tab once per language', async () => {
    setCurrentLocale('nb');
    const e = env();
    await applyTenantLocale('da', e.env);
    await applyTenantLocale('da', e.env);
    expect(e.state).toEqual({ reloads: 1, tenant: 'da' });
    expect(e.storage.get('quorbel.localeReloadedFor')).toBe('da');
  });

  it('never displaces an override', async () => {
    setCurrentLocale('en');
    const e = env('en');
    await applyTenantLocale('da', e.env);
    expect(e.state).toEqual({ reloads: 0, tenant: 'da' });
  });

  it('ignores a language that is not supported', async () => {
    const e = env();
    await applyTenantLocale('de', e.env);
    expect(e.state).toEqual({ reloads: 0, tenant: undefined });
  });
});

describe('noteTenantLocale', () => {
  // The same environment as applyTenantLocale's: the current language, an override.
  function env(override?: Locale) {
    const state = { reloads: 0, tenant: undefined as string | undefined };
    return {
      state,
      env: {
        sources: sources({ stored: { override } }).s,
        setTenantLocale: async (l: Locale) => {
          state.tenant = l;
        },
        navigationsSettled: async () => {},
        storage: () => ({ getItem: () => null, setItem: () => {} }),
        reload: () => void state.reloads++,
        due: {} as { locale?: Locale }
      }
    };
  }

  it.each([
    { speaks: 'nb', saved: 'da', override: undefined, changes: true, stored: 'da' },
    { speaks: 'da', saved: 'da', override: undefined, changes: false, stored: 'da' },
    { speaks: 'en', saved: 'da', override: 'en', changes: false, stored: 'da' },
    { speaks: 'nb', saved: 'de', override: undefined, changes: false, stored: undefined }
  ] as const)(
    'speaking $speaks, $saved saved (override $override): the next navigation changes language: $changes',
    async ({ speaks, saved, override, changes, stored }) => {
      setCurrentLocale(speaks);
      const e = env(override);
      await noteTenantLocale(saved, e.env);
      expect(navigationChangesLocale(e.env)).toBe(changes);
      expect(e.state).toEqual({ reloads: 0, tenant: stored });
    }
  );

  it('a page that came to speak the language no longer changes it', async () => {
    setCurrentLocale('nb');
    const e = env();
    await noteTenantLocale('da', e.env);
    setCurrentLocale('da');
    expect(navigationChangesLocale(e.env)).toBe(false);
  });
});

describe('formats and messages', () => {
  const morning = new Date(2025, 2, 5, 9, 7, 3);
  const evening = new Date(2025, 2, 5, 21, 7, 3);

  it('formats dates per language', () => {
    expect(formatDate(morning, 'en')).toBe('2025-03-05');
    expect(formatDate(morning, 'nb')).toBe('05.03.2025');
    expect(formatDate(morning, 'da')).toBe('05.03.2025');
  });

  it.each(['en', 'nb', 'da'] as const)('formats times on the 24-hour clock in %s', (l) => {
    expect(formatTime(morning, false, l)).toMatch(/^09\D07$/);
    expect(formatTime(evening, true, l)).toMatch(/^21\D07\D03$/);
    expect(formatDateTime(evening, false, l)).toMatch(/ 21\D07$/);
  });

  it('keeps the formatter of each language and form apart', () => {
    const platform = (l: 'en' | 'nb' | 'da', seconds: boolean) =>
      new Intl.DateTimeFormat(regionalLocaleTag(l), {
        hour: '2-digit',
        minute: '2-digit',
        ...(seconds ? { second: '2-digit' } : {}),
        hourCycle: 'h23'
      }).format(evening);
    for (const l of ['nb', 'en', 'nb', 'da', 'en'] as const)
      for (const seconds of [true, false])
        expect(formatTime(evening, seconds, l)).toBe(platform(l, seconds));
  });

  it('gives regional tags', () => {
    expect(['nb', 'en', 'da', 'xx'].map(regionalLocaleTag)).toEqual([
      'nb-NO',
      'en-US',
      'da-DK',
      'en-US'
    ]);
  });

  it('names the compass points', () => {
    expect(compassPoints('da')).toEqual(['N', 'NØ', 'Ø', 'SØ', 'S', 'SV', 'V', 'NV']);
    expect(compassPoints('en')).toEqual(['N', 'NE', 'E', 'SE', 'S', 'SW', 'W', 'NW']);
  });

  it('a message speaks the given language, else the current one, else English', () => {
    setCurrentLocale('nb');
    expect(m.dialog_cancel()).toBe('Avbryt');
    expect(m.dialog_cancel(undefined, { locale: 'da' })).toBe('Annuller');
    // @ts-expect-error: a language outside the catalogs is refused by the type, yet speaks English
    expect(m.dialog_cancel(undefined, { locale: 'sv' })).toBe('Cancel');
    expect(m.index_version({ commit: 'abc1234' }, { locale: 'en' })).toBe('Version abc1234');
  });

  it('messages speak English until a language is chosen, and reading one chooses none', async () => {
    vi.resetModules();
    const fresh = await import('../../src/lib/i18n/messages');
    const locale = await import('../../src/lib/i18n/locale.svelte');
    expect(fresh.dialog_cancel()).toBe('Cancel');
    expect(locale.peekLocale()).toBeUndefined();
    locale.setCurrentLocale('da');
    expect(fresh.dialog_cancel()).toBe('Annuller');
  });

  const catalog = (l: string): Record<string, string> =>
    JSON.parse(
      readFileSync(join(import.meta.dirname, '../../src/lib/i18n/messages', `${l}.json`), 'utf8')
    );
  const parameters = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((p) => p[1]!);

  it('the compiled messages match the catalogs, which all have every key', () => {
    const keys = (l: string) => Object.keys(catalog(l)).sort();
    expect(keys('nb')).toEqual(keys('en'));
    expect(keys('da')).toEqual(keys('en'));
    const compiled = m as unknown as Record<
      string,
      (params: Record<string, string>, options: { locale: string }) => string
    >;
    for (const l of SUPPORTED_LOCALES)
      for (const [key, text] of Object.entries(catalog(l))) {
        const params = Object.fromEntries(parameters(text).map((p) => [p, `<${p}>`]));
        expect(compiled[key]?.(params, { locale: l }), `${l}: ${key}`).toBe(
          text.replace(/\{(\w+)\}/g, '<$1>')
        );
      }
  });

  it('each language names a mission with one word', () => {
    // Danish says "indsats", Norwegian "oppdrag".
    const others = { da: /opgave/i, nb: /oppgave/i } as const;
    for (const [l, other] of Object.entries(others))
      for (const [key, text] of Object.entries(catalog(l)))
        expect(text, `${l}: ${key}`).not.toMatch(other);
  });

  it('keys are snake_case and every language names the English parameters', () => {
    const en = catalog('en');
    for (const key of Object.keys(en)) expect(key).toMatch(/^[a-z][a-z0-9]*(_[a-z0-9]+)+$/);
    for (const l of SUPPORTED_LOCALES)
      for (const [key, text] of Object.entries(catalog(l)))
        expect(new Set(parameters(text)), `${l}: ${key}`).toEqual(new Set(parameters(en[key]!)));
  });
});
