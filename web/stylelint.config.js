/**
 * Style checks of the .css and .svelte files: every custom property a style uses is
 * declared, either in the token file or beside its use, and a use names no fallback
 * that would hide a property declared nowhere.
 */
export default {
  plugins: ['stylelint-value-no-unknown-custom-properties'],
  overrides: [{ files: ['**/*.svelte'], customSyntax: 'postcss-html' }],
  rules: {
    'csstools/value-no-unknown-custom-properties': [
      true,
      { importFrom: ['src/lib/styles/tokens.css'] }
    ],
    'declaration-property-value-disallowed-list': [
      { '/.*/': ['/var\\(\\s*--[\\w-]+\\s*,/'] },
      { message: 'Use a declared custom property without a fallback' }
    ]
  }
};
