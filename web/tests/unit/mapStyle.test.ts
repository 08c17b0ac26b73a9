import { describe, expect, it } from 'vitest';
import { defaultSettings } from '../../tools/settings';
import { kartverketStyle } from '../../src/lib/maps/style';

describe('kartverketStyle', () => {
  it("credits the tile origin's data: Kartverket by default, the deployment's credit when set", () => {
    const source = (attribution?: string) =>
      kartverketStyle(
        attribution === undefined
          ? defaultSettings
          : { ...defaultSettings, kartverketAttribution: attribution }
      ).sources['basemap'];
    expect(source()).toMatchObject({
      type: 'raster',
      tiles: ['kartverket://tiles/{z}/{x}/{y}.png'],
      attribution: '© Kartverket'
    });
    expect(source('© OpenStreetMap contributors')).toMatchObject({
      attribution: '© OpenStreetMap contributors'
    });
  });
});
