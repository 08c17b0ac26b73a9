import { describe, expect, it } from 'vitest';
import { demoAreas, demoLink, demoMenuLinks, findDemoArea } from '../../src/lib/demo/demoAreas';
import {
  demoDiagnostics,
  type DemoStartEnvironment,
  startDemo
} from '../../src/lib/demo/demoStart';

describe('demo areas', () => {
  it('offers the Norwegian list with Kartverket and the international one otherwise', () => {
    expect(demoMenuLinks(true, false).map((l) => l.text)).toEqual([
      'Ny plan i Oslo',
      'Ny plan i Fjelldal',
      'Ny plan i Kvernolt'
    ]);
    expect(demoMenuLinks(false, false).map((l) => l.text)).toEqual([
      'New mission in urban area',
      'New mission in a fjord'
    ]);
    expect(demoMenuLinks(true, true)[0]).toMatchObject({
      href: '/?demo=1&area=oslo',
      isRootLink: true
    });
  });

  it('finds an area by id, else the first of the list', () => {
    expect(findDemoArea('oslo', false).id).toBe('hannover');
    expect(findDemoArea(undefined, true).id).toBe('oslo');
    const [no, intl] = [findDemoArea('fjelldal', true), findDemoArea('fjelldal', false)];
    expect(no.cornerSouthWest).toEqual(intl.cornerSouthWest);
    expect(no.name).not.toBe(intl.name);
    expect(demoAreas(true)[0]!.center.lat).toBeCloseTo(59.914655, 9);
    expect(demoAreas(true)[0]!.center.lng).toBeCloseTo(10.742045, 9);
  });

  it.each([
    ['oslo', true, '/?demo=1&area=oslo'],
    ['oslo', false, '/?area=oslo'],
    [undefined, true, '/?demo=1'],
    [undefined, false, '/']
  ])('links area %s (desktop %s) as %s', (id, desktop, link) => {
    expect(demoLink(id, desktop)).toBe(link);
  });
});

describe('the demo start', () => {
  function env(hasRecord: boolean, status = 200) {
    const steps: string[] = [];
    const e: DemoStartEnvironment = {
      fetch: async (url, init) => {
        steps.push(`POST ${url} ${String(init.body)}`);
        return new Response(JSON.stringify({ link_token: 'L1' }), { status });
      },
      startDemoUrl: () => 'https://api/open/start-demo',
      hasCurrentRecord: async () => hasRecord,
      registerGuestDevice: async (t) => void steps.push(`guest ${t}`),
      go: async (p) => void steps.push(`go ${p}`),
      trackPageview: (p) => void steps.push(`view ${p}`),
      defaultAreaId: () => 'oslo'
    };
    return { e, steps };
  }

  it('posts the area, registers a guest when there is no current record, and joins', async () => {
    const { e, steps } = env(false);
    await startDemo('x', e);
    expect(steps).toEqual([
      'view /start-demo',
      'POST https://api/open/start-demo {"area":"x"}',
      'guest L1',
      'go /join/L1'
    ]);
  });

  it('uses the default area and an existing record', async () => {
    const { e, steps } = env(true);
    await startDemo(undefined, e);
    expect(steps).toEqual([
      'view /start-demo',
      'POST https://api/open/start-demo {"area":"oslo"}',
      'go /join/L1'
    ]);
  });

  it('fails with the URL and status, shown with the diagnostics', async () => {
    const { e } = env(false, 502);
    const failure = await startDemo(undefined, e).catch((f: unknown) => f);
    expect(String(failure)).toBe('Error: POST https://api/open/start-demo -- 502');
    const text = demoDiagnostics(failure, 'https://api/open/start-demo');
    expect(text.split('\n').slice(0, 3)).toEqual([
      'Error: POST https://api/open/start-demo -- 502',
      '',
      'url:    https://api/open/start-demo'
    ]);
    expect(text).toMatch(/\ncommit: /);
  });
});
