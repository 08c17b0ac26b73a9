// The language of the pages that run before any module (the shell page's splash and the
// logout landing page): the first of en, nb, da among the browser's languages, "no" and
// "nn" read as nb, else en. Inlined into those pages by tools/postbuild.ts.
(function () {
  var list =
    navigator.languages && navigator.languages.length
      ? navigator.languages
      : [navigator.language || ''];
  for (var i = 0; i < list.length; i++) {
    var tag = String(list[i]).toLowerCase().split('-')[0];
    if (tag === 'no' || tag === 'nn') tag = 'nb';
    if (tag === 'en' || tag === 'nb' || tag === 'da') return tag;
  }
  return 'en';
})();
