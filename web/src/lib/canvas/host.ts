// Developer conveniences that only a page served from the bare host "localhost" gets:
// the browser's context menu on the canvas and pointer events on its SVG layers.
export const isDeveloperHost = (hostname: string): boolean => hostname === 'localhost';
