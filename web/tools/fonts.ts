// The fonts that live at fixed paths outside the hashed build folder: the brand face
// that the shell page preloads and the root style sheet declares, and the faces of
// the logout landing page. They join the client build, where the prerenderer finds
// them too.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';

const root = join(import.meta.dirname, '..');

/** Each font's package file and its path in the web root. */
export const FIXED_PATH_FONTS: [string, string][] = [
  ['@fontsource/raleway/files/raleway-latin-700-normal.woff2', 'fonts/Raleway-Bold.woff2'],
  ['@fontsource/raleway/files/raleway-latin-700-normal.woff', 'fonts/Raleway-Bold.woff'],
  ['@fontsource/inter/files/inter-latin-300-normal.woff2', 'fonts/Inter-Light.woff2'],
  ['@fontsource/inter/files/inter-latin-400-normal.woff2', 'fonts/Inter-Regular.woff2']
];

export function fixedPathFonts(): Plugin {
  return {
    name: 'quorbel-fixed-path-fonts',
    apply: 'build',
    applyToEnvironment: (environment) => environment.name === 'client',
    generateBundle() {
      for (const [from, to] of FIXED_PATH_FONTS)
        this.emitFile({
          type: 'asset',
          fileName: to,
          source: readFileSync(join(root, 'node_modules', from))
        });
    }
  };
}
