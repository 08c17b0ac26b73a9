// Built ahead of time as an empty static shell; the page renders in the browser.
export const prerender = true;
