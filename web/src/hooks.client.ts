// Client hooks: display-mode tracking from the start, reload after a failed module load,
// and every load or render error on the console.
import type { HandleClientError } from '@sveltejs/kit/hooks';
import { trackDisplayMode } from '#lib/platform/detect';

trackDisplayMode();

window.addEventListener('vite:preloadError', (event) => {
  event.preventDefault();
  console.warn(
    '[hooks] chunk failed to load, reloading in 5s:',
    (event as Event & { payload?: unknown }).payload
  );
  setTimeout(() => location.reload(), 5000);
});

export const handleError: HandleClientError = ({ error }) => {
  console.error(error);
};
