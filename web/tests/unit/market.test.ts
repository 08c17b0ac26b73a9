import { describe, expect, it } from 'vitest';
import {
  MARKETS,
  marketForCountry,
  marketForHost,
  marketForTimeZone
} from '../../src/lib/app/Market';
import { defaultSettings } from '../../tools/settings';

const s = { ...defaultSettings, previewDomain: 'preview.test', deMarketHost: 'app.main-de.test' };

describe('markets', () => {
  it.each([
    ['Europe/Oslo', 'NO'],
    ['Arctic/Longyearbyen', 'NO'],
    ['Europe/Copenhagen', 'DK'],
    ['Europe/Berlin', 'DE'],
    ['Europe/Stockholm', 'SE'],
    ['Europe/Helsinki', 'INTL'],
    [undefined, 'INTL']
  ])('time zone %s', (zone, market) => {
    expect(marketForTimeZone(zone)).toBe(market);
  });

  it.each([
    ['localhost', 'NO'],
    ['app.localhost', 'NO'],
    ['pr-3.preview.test', 'NO'],
    ['kart.brann.no', 'NO'],
    ['app.main-de.test', 'DE'],
    ['app.main.test', 'INTL'],
    ['example.dk', 'INTL']
  ])('host %s', (host, market) => {
    expect(marketForHost(host, s)).toBe(market);
  });

  it.each([
    ['se', 'SE'],
    ['NO', 'NO'],
    ['FR', 'INTL'],
    ['', 'INTL'],
    ['constructor', 'INTL']
  ])('tenant country %j', (country, market) => {
    expect(marketForCountry(country)).toBe(market);
  });

  it('gives each market its settings', () => {
    expect(MARKETS.NO).toEqual({
      basemap: 'kartverket',
      feuerLogin: false,
      pwaInstallStep: true,
      demoLocale: 'nb',
      siteTld: 'no'
    });
    expect(MARKETS.DE.feuerLogin).toBe(true);
    expect(MARKETS.DK.demoLocale).toBe('da');
    expect(Object.values(MARKETS).filter((m) => m.basemap === 'kartverket')).toHaveLength(1);
  });
});
