// The timeline's texts in one language.
import * as m from '../i18n/messages';
import type { Locale } from '../i18n';
import {
  objectTypeName,
  objectTypePluralName,
  timelineNumber
} from '../mission/pages/workspaceTexts';

export interface TimelineTexts {
  locale: string;
  marked(subjects: string): string;
  photoAdded(subjects: string): string;
  named(subject: string, name: string): string;
  moved(subjects: string): string;
  edited(subjects: string): string;
  removed(subjects: string): string;
  sectorAssigned(subject: string, sector: string): string;
  sectorRemoved(subject: string, sector: string): string;
  changed(subject: string): string;
  informationChanged(): string;
  floorplanAdded(): string;
  missionCreated(): string;
  floorplanSubject(): string;
  /** The singular name of a symbol type, or none. */
  typeName(type: string): string | undefined;
  /** The plural name of a symbol type, or none. */
  typePlural(type: string): string | undefined;
  number(n: number): string | undefined;
  drawing(stroke: string | undefined): string;
  planSection(segment: string): string;
}

const DRAWINGS: Record<string, (i: object, o?: { locale?: Locale }) => string> = {
  green: m.timeline_drawing_green,
  red: m.timeline_drawing_red,
  blue: m.timeline_drawing_blue,
  yellow: m.timeline_drawing_yellow,
  white: m.timeline_drawing_white,
  black: m.timeline_drawing_black,
  flame: m.timeline_drawing_flame,
  'barrier-tape': m.timeline_drawing_barrier_tape,
  'oil-containment-boom': m.timeline_drawing_oil_containment_boom,
  firehose: m.timeline_drawing_firehose,
  watergate: m.timeline_drawing_watergate
};

const PLAN: Record<string, (i: object, o?: { locale?: Locale }) => string> = {
  situation: m.plan_page_situation,
  objective: m.plan_page_objective,
  potential: m.plan_page_potential,
  tactics: m.plan_page_tactical_plan
};

export function timelineTexts(locale: Locale): TimelineTexts {
  const o = { locale };
  return {
    locale,
    marked: (subjects) => m.timeline_desc_marked({ subjects }, o),
    photoAdded: (subjects) => m.timeline_desc_photo_added({ subjects }, o),
    named: (subject, name) => m.timeline_desc_named({ subject, name }, o),
    moved: (subjects) => m.timeline_desc_moved({ subjects }, o),
    edited: (subjects) => m.timeline_desc_edited({ subjects }, o),
    removed: (subjects) => m.timeline_desc_removed({ subjects }, o),
    sectorAssigned: (subject, sector) => m.timeline_desc_sector_assigned({ subject, sector }, o),
    sectorRemoved: (subject, sector) => m.timeline_desc_sector_removed({ subject, sector }, o),
    changed: (subject) => m.timeline_desc_changed({ subject }, o),
    informationChanged: () => m.timeline_desc_information_changed({}, o),
    floorplanAdded: () => m.timeline_desc_floorplan_added({}, o),
    missionCreated: () => m.timeline_desc_mission_created({}, o),
    floorplanSubject: () => m.timeline_subject_floorplan({}, o),
    typeName: (type) => {
      if (type === 'cbrne') return m.timeline_subject_cbrne({}, o);
      if (type === 'photo') return m.timeline_subject_photo({}, o);
      return objectTypeName(type, locale);
    },
    typePlural: (type) => {
      if (type === 'cbrne') return m.timeline_subject_cbrne_plural({}, o);
      if (type === 'photo') return m.timeline_subject_photo_plural({}, o);
      return objectTypePluralName(type, locale);
    },
    number: (n) => timelineNumber(n, locale),
    drawing: (stroke) =>
      (stroke !== undefined && Object.hasOwn(DRAWINGS, stroke)
        ? DRAWINGS[stroke]!
        : m.timeline_drawing_generic)({}, o),
    planSection: (segment) =>
      (Object.hasOwn(PLAN, segment) ? PLAN[segment]! : m.plan_page_title)({}, o)
  };
}
