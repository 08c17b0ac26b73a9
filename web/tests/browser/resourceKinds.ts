// The resource kinds, the symbol types that have pictograms, as the tests name them: the
// vehicles, boat and helicopter, and the small ones that switch to real size only close
// in (persons, the drone and the robot).
export const LARGE_KINDS = [
  'firetruck',
  'laddertruck',
  'tanktruck',
  'commandvehicle',
  'ambulance',
  'policecar',
  'rhib',
  'sarqueen'
];
export const PERSON_KINDS = [
  'firefighter1',
  'firefighter2',
  'firefighter3',
  'scbachem',
  'paramedic',
  'policeofficer',
  'factoryworker',
  'securityguard'
];
export const SMALL_KINDS = [...PERSON_KINDS, 'drone', 'luf60'];
