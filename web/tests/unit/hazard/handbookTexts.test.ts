// The hazard handbook's texts as the handbook gives them, held against the English
// catalogue and against what the handbook's code looks up.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  findHazardCondition,
  formatTemplateRadius,
  hazardSummary,
  HAZARD_HANDBOOK
} from '../../../src/lib/drawing/hazards';
import { hazardTexts } from '../../../src/lib/hazard/texts';

/** Category, substance, condition and comment texts, in the handbook's order. */
const HANDBOOK_TEXTS: [key: string, text: string][] = [
  ['cbrne_category_unknown', 'Unknown substance'],
  ['cbrne_substance_solids', 'Solids'],
  ['cbrne_substance_liquids', 'Liquids'],
  ['cbrne_substance_gases', 'Gases'],
  ['cbrne_substance_explosives', 'Explosives'],
  ['cbrne_category_class_1_explosives', 'Explosive substances and articles (class 1)'],
  ['cbrne_condition_1_open', 'Fire, open terrain'],
  ['cbrne_comment_1_open', 'Shrapnel/debris'],
  ['cbrne_condition_1_cover', 'Fire, in cover'],
  ['cbrne_comment_1_cover', 'Blast wave'],
  ['cbrne_condition_1_retail', 'Fire, in retail'],
  ['cbrne_condition_1_container_open', 'Fire, fully loaded container or warehouse, open terrain'],
  ['cbrne_comment_1_container_open', 'Shrapnel/debris'],
  ['cbrne_condition_1_container_cover', 'Fire, fully loaded container or warehouse, in cover'],
  ['cbrne_comment_1_container_cover', 'Blast wave'],
  ['cbrne_condition_1_6', 'Fire'],
  ['cbrne_category_class_2_flammable_gas', 'Gases: Flammable (class 2)'],
  ['cbrne_condition_2_1_small', 'Small leak'],
  ['cbrne_comment_2_1_small', 'Gas cylinder leak, leak in gas phase'],
  ['cbrne_condition_2_1_large', 'Large leak'],
  ['cbrne_comment_2_1_large', 'Coupling, pipe or hose failure'],
  ['cbrne_condition_2_1_bleve', 'Tank at risk of rupture'],
  ['cbrne_comment_2_1_bleve', 'BLEVE'],
  ['cbrne_condition_2_1_aerosol', 'Aerosols, gas cylinders'],
  ['cbrne_condition_2_1_flask_fire', 'Gas cylinders exposed to fire'],
  ['cbrne_category_class_2_toxic_gas', 'Gases: Toxic (class 2)'],
  ['cbrne_condition_2_3_small', 'Small leak'],
  ['cbrne_comment_2_3_small', 'Gas cylinder leak, leak in gas phase'],
  ['cbrne_condition_2_3_large', 'Large leak'],
  ['cbrne_comment_2_3_large', 'Coupling, pipe or hose failure'],
  ['cbrne_condition_2_3_aerosol', 'Aerosols, gas cylinders'],
  ['cbrne_condition_2_3_flask_fire', 'Gas cylinders exposed to fire'],
  ['cbrne_category_class_2_inert_gas', 'Gases: Non-flammable, non-toxic (class 2)'],
  ['cbrne_condition_2_2_aerosol', 'Aerosols, single-use containers'],
  ['cbrne_condition_2_2_flask_no_fire', 'Gas cylinders, not threatened by fire'],
  ['cbrne_condition_2_2_flask_fire', 'Gas cylinders threatened by fire'],
  ['cbrne_condition_2_2_bleve', 'Tank at risk of rupture'],
  ['cbrne_comment_2_2_bleve', 'BLEVE'],
  ['cbrne_category_class_3_flammable_liquid', 'Flammable liquids (class 3)'],
  ['cbrne_condition_3', 'Hazard zone in initial phase'],
  ['cbrne_condition_3_evaporation', 'Conditions that increase evaporation'],
  [
    'cbrne_category_class_4_1_flammable_solid',
    'Flammable solids, self-reactive substances and solid desensitized explosives (class 4.1)'
  ],
  ['cbrne_condition_4_1', 'Hazard zone in initial phase'],
  ['cbrne_condition_4_1_heightened', 'Fire, heavy gas evolution or risk of violent reaction'],
  [
    'cbrne_category_class_4_2_pyrophoric',
    'Substances liable to spontaneous combustion (class 4.2)'
  ],
  ['cbrne_condition_4_2', 'Hazard zone in initial phase'],
  ['cbrne_condition_4_2_heightened', 'Fire, heavy gas evolution or risk of violent reaction'],
  [
    'cbrne_category_class_4_3_water_reactive',
    'Substances which emit flammable gases on contact with water (class 4.3)'
  ],
  ['cbrne_condition_4_3', 'Hazard zone in initial phase'],
  ['cbrne_condition_4_3_heightened', 'Fire, heavy gas evolution or risk of violent reaction'],
  ['cbrne_comment_4_3_heightened', 'E.g. on contact with water'],
  ['cbrne_category_class_5_1_oxidizer', 'Oxidizing substances (class 5.1)'],
  ['cbrne_condition_5_1', 'Hazard zone in initial phase'],
  ['cbrne_condition_5_1_heightened', 'Risk of fire or explosion'],
  [
    'cbrne_comment_5_1_heightened',
    'AT LEAST 300 m; use custom safety distance to set a larger value'
  ],
  ['cbrne_category_class_5_2_peroxide', 'Organic peroxides (class 5.2)'],
  ['cbrne_condition_5_2', 'Hazard zone in initial phase'],
  ['cbrne_condition_5_2_heightened', 'Risk of fire or explosion'],
  [
    'cbrne_comment_5_2_heightened',
    'AT LEAST 300 m; use custom safety distance to set a larger value'
  ],
  ['cbrne_category_class_6_1_toxic', 'Toxic substances (class 6.1)'],
  ['cbrne_condition_6_1_solid', 'Solids'],
  ['cbrne_condition_6_1_liquid', 'Liquids'],
  ['cbrne_condition_6_1_heightened', 'Fire, heavy gas evolution or risk of violent reaction'],
  [
    'cbrne_category_class_6_1_infectious',
    'Infectious substances (class 6.1) and biological toxins, B incidents'
  ],
  ['cbrne_condition_6_1', 'Hazard zone in initial phase'],
  ['cbrne_category_class_7_radioactive', 'Radioactive material (class 7), RN incidents'],
  ['cbrne_condition_7', 'Hazard zone in initial phase'],
  ['cbrne_condition_7_high', 'Spread of liquid or vapor'],
  ['cbrne_category_class_8_corrosive', 'Corrosive substances (class 8)'],
  ['cbrne_condition_8', 'Hazard zone in initial phase'],
  ['cbrne_condition_8_high', 'Heavy gas evolution or risk of violent reaction'],
  ['cbrne_category_class_9_misc', 'Miscellaneous dangerous substances and articles (class 9)'],
  ['cbrne_condition_9', 'Hazard zone in initial phase'],
  ['cbrne_condition_9_fire', 'Fire'],
  ['cbrne_category_ied', 'Improvised explosive devices (IED)'],
  ['cbrne_condition_ied_letter', 'Package or letter'],
  ['cbrne_condition_ied_bag', 'Bag'],
  ['cbrne_condition_ied_vehicle', 'Vehicle']
];

/** The distance texts and the custom distance's name. */
const OTHER_TEXTS: [key: string, text: string][] = [
  ['cbrne_custom_distance', 'Custom safety distance'],
  [
    'cbrne_radius_with_against_wind',
    '{base} (wind above {threshold} m/s: {withWind} m downwind, {againstWind} m upwind)'
  ],
  ['cbrne_radius_against_wind_only', '{base} (wind above {threshold} m/s: {againstWind} upwind)'],
  [
    'cbrne_radius_with_against_wind_no_unit',
    '{base} (wind above {threshold} m/s: {withWind} downwind, {againstWind} upwind)'
  ],
  ['cbrne_editor_modal_title', 'CBRNE zones']
];

const catalogue = (locale: string): Record<string, string> =>
  JSON.parse(
    readFileSync(
      join(
        import.meta.dirname,
        '..',
        '..',
        '..',
        'src',
        'lib',
        'i18n',
        'messages',
        `${locale}.json`
      ),
      'utf8'
    )
  );

describe('hazard handbook texts', () => {
  const en = catalogue('en');

  it.each([...HANDBOOK_TEXTS, ...OTHER_TEXTS])('%s reads %j in English', (key, text) => {
    expect(en[key]).toBe(text);
  });

  it('the handbook looks up exactly the keys of its texts', () => {
    const used = new Set<string>();
    for (const category of HAZARD_HANDBOOK) {
      used.add(category.key);
      for (const group of category.groups) {
        if (group.substance) used.add(group.substance);
        for (const c of group.conditions) {
          if (c.condition) used.add(c.condition);
          if (c.comment) used.add(c.comment);
        }
      }
    }
    expect([...used].sort()).toEqual(HANDBOOK_TEXTS.map(([key]) => key).sort());
  });

  it.each(['nb', 'da'])('%s has a text of its own for every handbook key', (locale) => {
    const c = catalogue(locale);
    const missing = HANDBOOK_TEXTS.filter(([key]) => !c[key]).map(([key]) => key);
    expect(missing).toEqual([]);
  });

  it('the card summary carries the condition, its comment and the distance as written', () => {
    const info = { dangerId: '5-1-heightened', radius: 300 };
    expect(hazardSummary(info, { locale: 'en', t: hazardTexts })).toEqual({
      category: 'Oxidizing substances (class 5.1)',
      label: 'Risk of fire or explosion',
      comment: 'AT LEAST 300 m; use custom safety distance to set a larger value',
      radius: '300 m'
    });
    const unknown = { dangerId: 'unknown-liquid', radius: 100 };
    expect(hazardSummary(unknown, { locale: 'en', t: hazardTexts })!.label).toBe('Liquids');
    expect(
      formatTemplateRadius(findHazardCondition('2-1-large')!.condition, {
        locale: 'en',
        t: hazardTexts
      })
    ).toBe('300 m (wind above 2 m/s: 300 m downwind, 50 m upwind)');
  });
});
