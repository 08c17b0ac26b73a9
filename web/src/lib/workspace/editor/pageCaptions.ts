// The captions of the mission pages in the page buttons and the small-screen picker.
import * as m from '#lib/i18n/messages';
import type { PrimaryPage, SecondaryPage } from '../missionNav';

export const primaryCaption: Record<PrimaryPage, () => string> = {
  outline: m.mission_editor_nav_outline,
  satellite: m.mission_editor_nav_satellite,
  floor: m.mission_editor_nav_floor
};

export const secondaryCaption: Partial<Record<SecondaryPage, () => string>> = {
  information: m.mission_editor_nav_information,
  els: m.mission_editor_nav_els,
  plan: m.mission_editor_nav_plan,
  scba: m.mission_editor_nav_scba
};
