// The pictogram files of the resource kinds, by their image name.
const FILES = import.meta.glob<string>('./pictograms/*.svg', {
  query: '?url',
  import: 'default',
  eager: true
});

const URLS = new Map(
  Object.entries(FILES).map(([path, url]) => [path.replace(/^.*\/(.+)\.svg$/, '$1'), url])
);

export const pictogramUrl = (image: string): string | undefined => URLS.get(image);
