// The hazard texts from the message catalogue, in the interface language.
import * as m from '../i18n/messages';
import type { Translate } from '../drawing/hazards';

const catalogue = m as unknown as Record<
  string,
  ((p?: Record<string, string>) => string) | undefined
>;

/** The catalogue's text of a handbook key; a key the catalogue lacks reads as the key. */
export const hazardTexts: Translate = (key, params = {}) => {
  const message = Object.hasOwn(catalogue, key) ? catalogue[key] : undefined;
  return typeof message === 'function' ? message(params) : key;
};
