// The workspace's texts that are looked up by a computed key (object type names and
// number words), the markup templates with their inputs escaped, and the GPS texts.
// Only these families are reachable by computed key, so every other text is bundled
// with the pages that import it.
import * as m from '../../i18n/messages';
import type { Locale } from '../../i18n';
import type { GpsTexts } from '../tracking/trackedPositions';

type Message = (inputs?: Record<string, never>, options?: { locale?: Locale }) => string;

const OBJECT_NAMES: Record<string, Message> = {
  ambulance: m.map_object_ambulance,
  building: m.map_object_building,
  cbrne: m.map_object_cbrne,
  command: m.map_object_command,
  commandvehicle: m.map_object_commandvehicle,
  depot: m.map_object_depot,
  drone: m.map_object_drone,
  factoryworker: m.map_object_factoryworker,
  fieldhospital: m.map_object_fieldhospital,
  firefighter1: m.map_object_firefighter1,
  firefighter2: m.map_object_firefighter2,
  firefighter3: m.map_object_firefighter3,
  firetruck: m.map_object_firetruck,
  flame: m.map_object_flame,
  helicopter: m.map_object_helicopter,
  ko: m.map_object_ko,
  laddertruck: m.map_object_laddertruck,
  luf60: m.map_object_luf60,
  needle: m.map_object_needle,
  paramedic: m.map_object_paramedic,
  policecar: m.map_object_policecar,
  policeofficer: m.map_object_policeofficer,
  rhib: m.map_object_rhib,
  sarqueen: m.map_object_sarqueen,
  scbachem: m.map_object_scbachem,
  securityguard: m.map_object_securityguard,
  tanktruck: m.map_object_tanktruck,
  water: m.map_object_water,
  zone: m.map_object_zone
};

const OBJECT_PLURALS: Record<string, Message> = {
  ambulance: m.map_object_plural_ambulance,
  building: m.map_object_plural_building,
  command: m.map_object_plural_command,
  commandvehicle: m.map_object_plural_commandvehicle,
  depot: m.map_object_plural_depot,
  drone: m.map_object_plural_drone,
  factoryworker: m.map_object_plural_factoryworker,
  fieldhospital: m.map_object_plural_fieldhospital,
  firefighter1: m.map_object_plural_firefighter1,
  firefighter2: m.map_object_plural_firefighter2,
  firefighter3: m.map_object_plural_firefighter3,
  firetruck: m.map_object_plural_firetruck,
  flame: m.map_object_plural_flame,
  helicopter: m.map_object_plural_helicopter,
  ko: m.map_object_plural_ko,
  laddertruck: m.map_object_plural_laddertruck,
  luf60: m.map_object_plural_luf60,
  needle: m.map_object_plural_needle,
  paramedic: m.map_object_plural_paramedic,
  policecar: m.map_object_plural_policecar,
  policeofficer: m.map_object_plural_policeofficer,
  rhib: m.map_object_plural_rhib,
  sarqueen: m.map_object_plural_sarqueen,
  scbachem: m.map_object_plural_scbachem,
  securityguard: m.map_object_plural_securityguard,
  tanktruck: m.map_object_plural_tanktruck,
  water: m.map_object_plural_water,
  zone: m.map_object_plural_zone
};

const NUMBER_WORDS: Record<number, Message> = {
  2: m.timeline_number_2,
  3: m.timeline_number_3,
  4: m.timeline_number_4,
  5: m.timeline_number_5,
  6: m.timeline_number_6,
  7: m.timeline_number_7,
  8: m.timeline_number_8,
  9: m.timeline_number_9,
  10: m.timeline_number_10,
  11: m.timeline_number_11,
  12: m.timeline_number_12
};

const own = <T>(table: Record<string | number, T>, key: string | number): T | undefined =>
  Object.hasOwn(table, key) ? table[key] : undefined;

/** `map_object_<type>`, or nothing when the type has no name (the caller shows the id). */
export const objectTypeName = (type: string, locale?: Locale): string | undefined =>
  own(OBJECT_NAMES, type)?.({}, locale ? { locale } : undefined);

/** `map_object_plural_<type>`, or nothing. */
export const objectTypePluralName = (type: string, locale?: Locale): string | undefined =>
  own(OBJECT_PLURALS, type)?.({}, locale ? { locale } : undefined);

/** `timeline_number_<n>` for two to twelve, or nothing. */
export const timelineNumber = (n: number, locale?: Locale): string | undefined =>
  own(NUMBER_WORDS, n)?.({}, locale ? { locale } : undefined);

const HTML_ESCAPES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;'
};

/** Text made safe to stand inside markup. */
export const escapeHtml = (text: string): string =>
  text.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]!);

/** The camera help for a platform, as markup, with the host name escaped. */
export function cameraHelpHtml(
  platform: 'android' | 'ios',
  hostname: string,
  locale?: Locale
): string {
  const inputs = { hostname: escapeHtml(hostname) };
  const options = locale ? { locale } : undefined;
  return platform === 'android'
    ? m.paint_controls_camera_help_android(inputs, options)
    : m.paint_controls_camera_help_ios(inputs, options);
}

/** The scale hint, as markup (it has no inputs). */
export const scaleHintHtml = (locale?: Locale): string =>
  m.paint_editor_scale_hint_set_html({}, locale ? { locale } : undefined);

/** The texts of the GPS lines in the interface language. */
export const gpsTexts = (locale?: Locale): GpsTexts => {
  const options = locale ? { locale } : undefined;
  return {
    justNow: () => m.object_info_card_gps_just_now({}, options),
    minAgo: (minutes) => m.object_info_card_gps_min_ago({ minutes: String(minutes) }, options),
    hoursAgo: (hours) => m.object_info_card_gps_hours_ago({ hours: String(hours) }, options),
    line: (age) => m.object_info_card_gps({ age }, options),
    lineWithSpeed: (age, speed) =>
      m.object_info_card_gps_with_speed({ age, speed: String(speed) }, options)
  };
};
