// The interface texts of the roles.
import * as m from '../i18n/messages';

const ROLE_LABELS: Record<string, () => string> = {
  'incident-commander': m.els_role_incident_commander,
  logistics: m.els_role_logistics,
  'planning-environment': m.els_role_planning_environment,
  operations: m.els_role_operations,
  finance: m.els_role_finance,
  legal: m.els_role_legal,
  'public-information': m.els_role_public_information,
  ict: m.els_role_ict,
  safety: m.els_role_safety,
  'planning-environment-planning': m.els_role_planning_environment_planning,
  'planning-environment-situation': m.els_role_planning_environment_situation,
  'planning-environment-documentation': m.els_role_planning_environment_documentation,
  'planning-environment-assessments': m.els_role_planning_environment_assessments,
  'logistics-equipment': m.els_role_logistics_equipment,
  'logistics-personnel': m.els_role_logistics_personnel,
  'logistics-transport': m.els_role_logistics_transport,
  'logistics-accommodation': m.els_role_logistics_accommodation,
  'logistics-communications': m.els_role_logistics_communications,
  'logistics-waste': m.els_role_logistics_waste
};

/** A role's label; an unknown role shows its own name. */
export const roleLabel = (role: string): string => ROLE_LABELS[role]?.() ?? role;

/** The label split after each "/", so that a line may break there. */
export const breakableParts = (label: string): string[] => label.split(/(?<=\/)/);
