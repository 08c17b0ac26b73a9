// How the message catalogues compile: one module per message, into a folder that is
// generated at build, test and check time and never committed.
import { defineConfig } from '@inlang/paraglide-js';

export default defineConfig({
  outdir: './src/lib/i18n/paraglide',
  outputStructure: 'message-modules',
  // The language module's current language (see locale.svelte.ts), else English.
  strategy: ['custom-current', 'baseLocale'],
  // The same expression the Vite plugin uses, so that the command line writes the same files.
  isServer: "import.meta.env?.SSR ?? typeof window === 'undefined'",
  emitTsDeclarations: true,
  emitReadme: false
});
