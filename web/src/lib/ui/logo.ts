// The product logo as an image address, so that dark frames show it without a request.
// The same drawing as /logo.svg.
export const LOGO_DATA_URL =
  "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='720' height='720' viewBox='317 230 411.42857 411.42857'%3E%3Cpath fill='%23d7263d' fill-rule='evenodd' d='M522.7 250c-82 0-148 64-148 144 0 104 148 228 148 228s148-124 148-228c0-80-66-144-148-144zM522.7 300a94 94 0 1 0 0.1 0z'/%3E%3Cpath fill='%23d7263d' d='M522.7 330l19 39h43l-35 26 13 42-40-27-40 27 13-42-35-26h43z'/%3E%3C/svg%3E";
