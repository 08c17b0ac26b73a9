// The shown names of the mission kinds.
import * as m from '../i18n/messages';
import type { MissionKind } from '../mission/model/missionKinds';

const NAMES: Record<MissionKind, () => string> = {
  real: m.mission_kind_real,
  field_exercise: m.mission_kind_field_exercise,
  tabletop: m.mission_kind_tabletop,
  evaluation: m.mission_kind_evaluation,
  other: m.mission_kind_other
};

export const kindName = (kind: MissionKind): string => NAMES[kind]();
