// One function per message of messages/{en,nb,da}.json, compiled into paraglide/ by
// `npm run messages` (and by every build, test and check). The language module comes
// first: it registers how the messages read the current language.
import './locale.svelte';

export * from './paraglide/messages.js';
