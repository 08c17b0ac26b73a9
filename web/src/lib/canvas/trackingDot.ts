// The 9 px status dot of a symbol with tracking on: blue with a soft glow for a tracked
// unit, grey for one placed by hand. Before captions on the map and in the symbol card.
import type { TrackedStatus } from '../mission/tracking/trackedPositions';

export const trackingDot = (status: TrackedStatus): string =>
  [
    'display: inline-block',
    'width: 9px',
    'height: 9px',
    'flex: none',
    'border-radius: 50%',
    'margin-right: 4px',
    'vertical-align: middle',
    `background: ${status === 'tracked' ? '#1a73e8' : '#9e9e9e'}`,
    status === 'tracked' ? 'box-shadow: 0 0 4px 1px rgb(26 115 232 / 60%)' : ''
  ]
    .filter(Boolean)
    .join('; ');
