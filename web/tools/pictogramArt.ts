// Draws the pictograms of the resource kinds: vehicles, boats and aircraft from above
// (nose to the left, the drawing's length along x and its width along y, in centimetres),
// persons as standing figures seen from the front. Each keeps the size the catalogue
// gives it and the hidden meta layer the pre-rendering reads: the footprint's three
// corners, the height line and the thumbnail circle a bubble shows, which sits on what
// tells the type apart. Run by hand when the look changes (`node tools/pictogramArt.ts`);
// the SVGs in src/lib/mission/catalogue/pictograms/ are committed and loaded as they stand.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

const OUT = join(import.meta.dirname, '..', 'src', 'lib', 'mission', 'catalogue', 'pictograms');

const INK = '#1b1b1b';

interface Meta {
  /** The thumbnail circle: what a bubble shows. */
  thumb: [cx: number, cy: number, r: number];
}

const n = (v: number) => String(Math.round(v * 10) / 10);

function file(w: number, h: number, body: string, meta: string): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${w} ${h}" width="${w}" height="${h}">
${body.trim()}
  <g id="meta" style="display:none">
${meta}
  </g>
</svg>
`;
}

/**
 * A vehicle seen from above: its footprint is the whole drawing (length along x). The
 * height line has no length, for a view from above shows none of the height: the
 * position then marks the middle of the picture.
 */
function vehicle(name: string, w: number, h: number, body: string, m: Meta): void {
  const meta = `    <path id="base-lines" d="M 0,0 0,${h} ${w},${h}" />
    <path id="height-line" d="M ${n(w / 2)},${h} V ${h}" />
    <circle id="thumbnail" cx="${n(m.thumb[0])}" cy="${n(m.thumb[1])}" r="${n(m.thumb[2])}" />`;
  writeFileSync(join(OUT, `${name}.svg`), file(w, h, body, meta));
}

/** A standing figure, 60 wide and 190 high: the height line runs from the feet to the top. */
function person(name: string, body: string, m: Meta): void {
  const meta = `    <path id="base-lines" d="M 0,190 30,190 60,190" />
    <path id="height-line" d="M 30,190 V 0" />
    <circle id="thumbnail" cx="${n(m.thumb[0])}" cy="${n(m.thumb[1])}" r="${n(m.thumb[2])}" />`;
  writeFileSync(join(OUT, `${name}.svg`), file(60, 190, body, meta));
}

// ---- shared parts of the vehicles ----

/** A row of squares alternating two colours (a chequered livery band). */
function checks(
  x: number,
  y: number,
  width: number,
  rows: number,
  size: number,
  a: string,
  b: string
): string {
  let out = `  <rect x="${n(x)}" y="${n(y)}" width="${n(width)}" height="${n(rows * size)}" fill="${b}" />\n`;
  for (let r = 0; r < rows; r++)
    for (let c = 0; c * size < width; c++)
      if ((r + c) % 2 === 0)
        out += `  <rect x="${n(x + c * size)}" y="${n(y + r * size)}" width="${n(Math.min(size, width - c * size))}" height="${n(size)}" fill="${a}" />\n`;
  return out;
}

/** Blue lights: two lenses with a dark bar between them, across the roof at x. */
function lightBar(x: number, y0: number, y1: number, depth: number, stroke: number): string {
  const lens = (y: number, len: number) =>
    `  <rect x="${n(x)}" y="${n(y)}" width="${n(depth)}" height="${n(len)}" rx="${n(depth / 3)}" fill="#1e6bff" stroke="${INK}" stroke-width="${n(stroke)}" />\n`;
  const len = (y1 - y0) * 0.34;
  return (
    `  <rect x="${n(x)}" y="${n(y0)}" width="${n(depth)}" height="${n(y1 - y0)}" rx="${n(depth / 3)}" fill="#2b2b2b" stroke="${INK}" stroke-width="${n(stroke)}" />\n` +
    lens(y0, len) +
    lens(y1 - len, len)
  );
}

/** Side mirrors sticking out of the cab at x. */
function mirrors(x: number, h: number, size: number): string {
  return `  <rect x="${n(x)}" y="0" width="${n(size * 1.4)}" height="${n(size)}" rx="${n(size / 3)}" fill="${INK}" />
  <rect x="${n(x)}" y="${n(h - size)}" width="${n(size * 1.4)}" height="${n(size)}" rx="${n(size / 3)}" fill="${INK}" />\n`;
}

/** A windscreen across the cab: dark glass with a pale reflection. */
function windscreen(x: number, y0: number, y1: number, depth: number, stroke: number): string {
  return `  <path d="M ${n(x)},${n(y0 + depth * 0.6)} Q ${n(x)},${n(y0)} ${n(x + depth)},${n(y0)} V ${n(y1)} Q ${n(x)},${n(y1)} ${n(x)},${n(y1 - depth * 0.6)} Z" fill="#27364a" stroke="${INK}" stroke-width="${n(stroke)}" />
  <path d="M ${n(x + depth * 0.35)},${n(y0 + (y1 - y0) * 0.2)} V ${n(y0 + (y1 - y0) * 0.45)}" stroke="#9fc3e8" stroke-width="${n(depth * 0.18)}" stroke-linecap="round" />\n`;
}

// ---- fire engine: red, white double crew cab behind blue lights, the pump on the body ----
{
  const W = 840;
  const H = 250;
  const s = 7;
  let b = mirrors(56, H, 16);
  b += `  <rect x="6" y="12" width="828" height="226" rx="22" fill="#d7261e" stroke="${INK}" stroke-width="${s}" />\n`;
  b += windscreen(12, 26, 224, 40, 5);
  // the crew cab: front and rear rows under one white roof, each with a roof hatch
  b += `  <rect x="56" y="22" width="176" height="206" rx="14" fill="#f4f4f4" stroke="${INK}" stroke-width="5" />
  <path d="M 142,26 V 224" stroke="${INK}" stroke-width="4" />
  <rect x="158" y="92" width="56" height="66" rx="6" fill="#c8ced4" stroke="${INK}" stroke-width="4" />\n`;
  b += lightBar(64, 30, 220, 26, 4);
  // the pump: its round housing with the impeller, and two outlets to either side
  b += `  <path d="M 300,40 V 70 M 300,180 V 210" stroke="#2f6fd6" stroke-width="22" stroke-linecap="round" />
  <circle cx="300" cy="125" r="64" fill="#b9c0c7" stroke="${INK}" stroke-width="6" />
  <circle cx="300" cy="125" r="40" fill="#e9edf0" stroke="${INK}" stroke-width="5" />
  <path d="M 300,125 C 300,100 318,92 334,98 M 300,125 C 325,125 333,143 327,159 M 300,125 C 300,150 282,158 266,152 M 300,125 C 275,125 267,107 273,91" fill="none" stroke="#2f6fd6" stroke-width="8" stroke-linecap="round" />
  <circle cx="300" cy="125" r="9" fill="${INK}" />\n`;
  // lockers along the body and the hose reel at the back
  b += `  <rect x="390" y="30" width="300" height="190" rx="10" fill="#b71c1c" stroke="${INK}" stroke-width="4" />
  <path d="M 465,30 V 220 M 540,30 V 220 M 615,30 V 220" stroke="#8e1414" stroke-width="5" />
  <rect x="712" y="40" width="104" height="170" rx="12" fill="#9aa3ab" stroke="${INK}" stroke-width="5" />
  <path d="M 728,60 V 190 M 748,60 V 190 M 768,60 V 190 M 788,60 V 190" stroke="#d7261e" stroke-width="9" />\n`;
  vehicle('fire-truck', W, H, b, { thumb: [190, 125, 168] });
}

// ---- ladder truck: the aerial ladder's rails and rungs run over the cab ----
{
  const W = 1000;
  const H = 250;
  let b = mirrors(56, H, 16);
  b += `  <rect x="6" y="12" width="988" height="226" rx="22" fill="#d7261e" stroke="${INK}" stroke-width="7" />\n`;
  b += windscreen(12, 26, 224, 40, 5);
  b += `  <rect x="56" y="22" width="150" height="206" rx="14" fill="#c62828" stroke="${INK}" stroke-width="5" />\n`;
  b += lightBar(64, 30, 220, 24, 4);
  // the turntable at the back, with its yellow-and-black outriggers
  b += `  <path d="M 840,12 V 0 M 840,238 V 250" stroke="#f2c200" stroke-width="40" />
  <circle cx="840" cy="125" r="100" fill="#5f6870" stroke="${INK}" stroke-width="7" />
  <circle cx="840" cy="125" r="62" fill="#8c959d" stroke="${INK}" stroke-width="5" />\n`;
  // the ladder: two silver rails with dark rungs, its basket over the nose
  const top = 62;
  const bottom = 188;
  b += `  <rect x="100" y="${top}" width="770" height="${bottom - top}" fill="#3a3f44" />\n`;
  for (let x = 112; x < 866; x += 32)
    b += `  <rect x="${x}" y="${top}" width="12" height="${bottom - top}" fill="#e3e7ea" />\n`;
  b += `  <rect x="100" y="${top - 14}" width="770" height="24" rx="6" fill="#e3e7ea" stroke="${INK}" stroke-width="5" />
  <rect x="100" y="${bottom - 10}" width="770" height="24" rx="6" fill="#e3e7ea" stroke="${INK}" stroke-width="5" />
  <rect x="34" y="56" width="70" height="138" rx="10" fill="#f2c200" stroke="${INK}" stroke-width="6" />
  <path d="M 52,72 V 178 M 86,72 V 178" stroke="${INK}" stroke-width="5" />\n`;
  vehicle('lift', W, H, b, { thumb: [230, 125, 168] });
}

// ---- tanker: a long round-ended tank with straps and a manhole, behind a short cab ----
{
  const W = 900;
  const H = 250;
  let b = mirrors(56, H, 16);
  b += `  <rect x="6" y="22" width="888" height="206" rx="22" fill="#8e1414" stroke="${INK}" stroke-width="7" />
  <rect x="6" y="12" width="214" height="226" rx="22" fill="#d7261e" stroke="${INK}" stroke-width="7" />\n`;
  b += windscreen(12, 26, 224, 40, 5);
  b += `  <rect x="56" y="22" width="150" height="206" rx="14" fill="#c62828" stroke="${INK}" stroke-width="5" />\n`;
  b += lightBar(64, 30, 220, 24, 4);
  b += `  <defs>
    <linearGradient id="tank" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#7d868e" />
      <stop offset="0.38" stop-color="#f4f6f8" />
      <stop offset="0.62" stop-color="#dfe3e7" />
      <stop offset="1" stop-color="#6c747b" />
    </linearGradient>
  </defs>
  <rect x="236" y="10" width="656" height="230" rx="115" fill="url(#tank)" stroke="${INK}" stroke-width="7" />
  <path d="M 420,12 V 238 M 560,12 V 238 M 700,12 V 238" stroke="#4a5258" stroke-width="12" />
  <circle cx="340" cy="125" r="52" fill="#aab2b9" stroke="${INK}" stroke-width="7" />
  <circle cx="340" cy="125" r="30" fill="#6c747b" stroke="${INK}" stroke-width="5" />
  <path d="M 340,95 V 155 M 310,125 H 370" stroke="#e3e7ea" stroke-width="6" />
  <path d="M 790,20 V 230" stroke="#4a5258" stroke-width="5" stroke-dasharray="14 10" />\n`;
  vehicle('water-tender', W, H, b, { thumb: [330, 125, 152] });
}

// ---- command vehicle: red, white roof with the command flag ----
{
  const W = 500;
  const H = 180;
  let b = mirrors(118, H, 14);
  b += `  <rect x="6" y="12" width="488" height="156" rx="30" fill="#c62828" stroke="${INK}" stroke-width="6" />\n`;
  b += windscreen(80, 22, 158, 34, 4);
  b += `  <rect x="114" y="20" width="348" height="140" rx="14" fill="#f4f4f4" stroke="${INK}" stroke-width="5" />
  <path d="M 114,20 H 462 M 114,160 H 462" stroke="#c62828" stroke-width="10" stroke-dasharray="20 20" />\n`;
  b += lightBar(120, 28, 152, 18, 3);
  // the command flag painted on the roof: a red and white chequered flag on its staff,
  // the mark of the one who leads (a mast's lamps read as a gear or a drone at map size)
  b += `  <rect x="196" y="30" width="14" height="124" rx="5" fill="${INK}" />
  <circle cx="203" cy="30" r="10" fill="#ffd83a" stroke="${INK}" stroke-width="4" />\n`;
  b += checks(214, 40, 132, 3, 28, '#c62828', '#ffffff');
  b += `  <rect x="214" y="40" width="132" height="84" fill="none" stroke="${INK}" stroke-width="6" />
  <rect x="462" y="30" width="24" height="120" rx="8" fill="#27364a" />\n`;
  vehicle('fire-command-vehicle', W, H, b, { thumb: [270, 90, 104] });
}

// ---- ambulance: yellow box with green checks along its edges and the star of life ----
{
  const W = 625;
  const H = 200;
  let b = mirrors(60, H, 14);
  b += `  <rect x="6" y="12" width="613" height="176" rx="22" fill="#ffd200" stroke="${INK}" stroke-width="6" />\n`;
  b += windscreen(12, 24, 176, 38, 4);
  b += lightBar(60, 24, 176, 20, 3);
  b += `  <rect x="150" y="14" width="466" height="172" rx="12" fill="#ffe033" stroke="${INK}" stroke-width="5" />\n`;
  b += checks(150, 16, 466, 2, 19, '#0b8a3a', '#ffe033');
  b += checks(150, 146, 466, 2, 19, '#0b8a3a', '#ffe033');
  // the star of life on a white disc
  const arm = (deg: number) =>
    `<rect x="-11" y="-46" width="22" height="92" rx="3" transform="rotate(${deg})" />`;
  b += `  <circle cx="340" cy="100" r="60" fill="#ffffff" stroke="${INK}" stroke-width="5" />
  <g transform="translate(340 100)" fill="#1f5fd6" stroke="${INK}" stroke-width="3">${arm(0)}${arm(60)}${arm(120)}</g>
  <path d="M 340,66 V 134" stroke="#ffffff" stroke-width="5" />
  <rect x="600" y="40" width="14" height="120" rx="4" fill="${INK}" />\n`;
  vehicle('ambulance', W, H, b, { thumb: [335, 100, 100] });
}

// ---- police car: a saloon, white with a black bonnet and boot, the blue light bar across ----
{
  const W = 500;
  const H = 180;
  let b = mirrors(168, H, 12);
  b += `  <path d="M 40,14 H 470 Q 494,14 494,40 V 140 Q 494,166 470,166 H 40 Q 6,166 6,120 V 60 Q 6,14 40,14 Z" fill="#f4f4f4" stroke="${INK}" stroke-width="6" />
  <path d="M 40,20 H 150 V 160 H 40 Q 12,160 12,120 V 60 Q 12,20 40,20 Z" fill="#1e2024" />
  <path d="M 400,20 H 468 Q 488,20 488,40 V 140 Q 488,160 468,160 H 400 Z" fill="#1e2024" />
  <path d="M 150,22 Q 170,18 200,24 V 156 Q 170,162 150,158 Z" fill="#27364a" stroke="${INK}" stroke-width="4" />
  <path d="M 362,28 Q 380,24 398,22 V 158 Q 380,156 362,152 Z" fill="#27364a" stroke="${INK}" stroke-width="4" />
  <rect x="200" y="28" width="162" height="124" rx="8" fill="#ffffff" stroke="${INK}" stroke-width="4" />\n`;
  b += checks(200, 14, 200, 1, 14, '#1a3fae', '#ffd200');
  b += checks(200, 152, 200, 1, 14, '#1a3fae', '#ffd200');
  b += lightBar(232, 34, 146, 30, 4);
  b += `  <path d="M 300,60 H 340 M 300,90 H 340 M 300,120 H 340" stroke="#1a3fae" stroke-width="12" />\n`;
  vehicle('police', W, H, b, { thumb: [250, 90, 104] });
}

// ---- boat: a rigid-hulled inflatable, pointed bow, orange tubes, the console amidships ----
{
  const W = 800;
  const H = 250;
  let b = `  <path d="M 4,125 C 40,40 140,8 270,8 H 740 Q 796,8 796,64 V 186 Q 796,242 740,242 H 270 C 140,242 40,210 4,125 Z" fill="#ff6d00" stroke="${INK}" stroke-width="7" />
  <path d="M 70,125 C 100,74 170,50 270,50 H 730 Q 756,50 756,76 V 174 Q 756,200 730,200 H 270 C 170,200 100,176 70,125 Z" fill="#cfd5da" stroke="${INK}" stroke-width="6" />
  <path d="M 70,125 H 300" stroke="#8c959d" stroke-width="6" />
  <path d="M 60,60 L 90,84 M 60,190 L 90,166 M 180,22 V 44 M 180,206 V 228" stroke="${INK}" stroke-width="5" />
  <rect x="300" y="78" width="110" height="94" rx="12" fill="#37474f" stroke="${INK}" stroke-width="5" />
  <path d="M 300,90 Q 286,125 300,160" fill="none" stroke="#9fc3e8" stroke-width="10" />
  <rect x="440" y="84" width="70" height="82" rx="10" fill="#5f6870" stroke="${INK}" stroke-width="4" />
  <rect x="540" y="84" width="70" height="82" rx="10" fill="#5f6870" stroke="${INK}" stroke-width="4" />
  <rect x="700" y="70" width="60" height="44" rx="10" fill="${INK}" />
  <rect x="700" y="136" width="60" height="44" rx="10" fill="${INK}" />\n`;
  vehicle('rhib', W, H, b, { thumb: [210, 125, 170] });
}

// ---- SAR helicopter: yellow fuselage under the main rotor's disc and blades ----
{
  const W = 1963;
  const H = 455;
  let b = `  <path d="M 1150,200 L 1860,214 V 242 L 1150,256 Z" fill="#fdd000" stroke="${INK}" stroke-width="10" />
  <rect x="1720" y="150" width="60" height="156" rx="14" fill="#fdd000" stroke="${INK}" stroke-width="8" />
  <circle cx="1880" cy="228" r="74" fill="#6d7379" fill-opacity="0.28" stroke="${INK}" stroke-width="6" />
  <path d="M 1880,160 V 296" stroke="${INK}" stroke-width="14" stroke-linecap="round" />
  <path d="M 520,80 H 860 Q 900,80 900,120 V 335 Q 900,375 860,375 H 520 Q 480,375 480,335 V 120 Q 480,80 520,80 Z" fill="#e0b400" stroke="${INK}" stroke-width="10" />
  <path d="M 30,228 C 30,150 110,118 220,118 H 1080 Q 1220,118 1220,228 Q 1220,338 1080,338 H 220 C 110,338 30,306 30,228 Z" fill="#fdd000" stroke="${INK}" stroke-width="10" />
  <path d="M 44,200 C 60,150 110,132 170,130 V 326 C 110,324 60,306 44,256 Z" fill="#27364a" stroke="${INK}" stroke-width="8" />
  <path d="M 180,118 H 330 V 338 H 180 Z" fill="#e53935" />
  <path d="M 980,118 V 338" stroke="#e53935" stroke-width="40" />\n`;
  const hub = { x: 700, y: 228 };
  b += `  <circle cx="${hub.x}" cy="${hub.y}" r="222" fill="#5a6068" fill-opacity="0.16" stroke="${INK}" stroke-width="6" />\n`;
  for (let i = 0; i < 5; i++)
    b += `  <rect x="-17" y="-214" width="34" height="214" rx="10" fill="#2d3136" transform="translate(${hub.x} ${hub.y}) rotate(${i * 72 + 18})" />\n`;
  b += `  <circle cx="${hub.x}" cy="${hub.y}" r="40" fill="#9aa3ab" stroke="${INK}" stroke-width="8" />\n`;
  vehicle('sar-queen', W, H, b, { thumb: [700, 228, 226] });
}

// ---- drone: four rotors on crossed arms around the body ----
{
  let b = `  <path d="M 22,22 L 78,78 M 78,22 L 22,78" stroke="#2d3136" stroke-width="8" stroke-linecap="round" />\n`;
  const rotors: [number, number][] = [
    [22, 22],
    [78, 22],
    [22, 78],
    [78, 78]
  ];
  for (const [x, y] of rotors)
    b += `  <circle cx="${x}" cy="${y}" r="19" fill="#9aa3ab" fill-opacity="0.45" stroke="${INK}" stroke-width="2" />
  <path d="M ${x - 15},${y + 4} L ${x + 15},${y - 4}" stroke="${INK}" stroke-width="3" stroke-linecap="round" />
  <circle cx="${x}" cy="${y}" r="4" fill="#d7261e" stroke="${INK}" stroke-width="1.5" />\n`;
  b += `  <rect x="36" y="36" width="28" height="28" rx="7" fill="#2d3136" stroke="${INK}" stroke-width="2" />
  <circle cx="42" cy="50" r="5" fill="#9fc3e8" stroke="${INK}" stroke-width="1.5" />\n`;
  vehicle('drone', 100, 100, b, { thumb: [50, 50, 54] });
}

// ---- firefighting robot: two tracks with cleats, the blower's drum at the front ----
{
  let b = '';
  for (const y of [2, 88]) {
    b += `  <rect x="30" y="${y}" width="126" height="30" rx="14" fill="#26282b" stroke="${INK}" stroke-width="2" />\n`;
    for (let x = 38; x < 152; x += 10)
      b += `  <path d="M ${x},${y + 4} V ${y + 26}" stroke="#8c959d" stroke-width="3" />\n`;
  }
  b += `  <rect x="40" y="30" width="108" height="60" rx="6" fill="#d7261e" stroke="${INK}" stroke-width="2.5" />
  <rect x="100" y="40" width="36" height="40" rx="4" fill="#9aa3ab" stroke="${INK}" stroke-width="2" />
  <rect x="4" y="14" width="44" height="92" rx="12" fill="#4a4f55" stroke="${INK}" stroke-width="2.5" />
  <path d="M 14,22 V 98 M 24,22 V 98 M 34,22 V 98" stroke="#c9ced3" stroke-width="3" />
  <rect x="0" y="52" width="14" height="16" rx="3" fill="#ffd83a" stroke="${INK}" stroke-width="1.5" />\n`;
  vehicle('luf-60', 160, 120, b, { thumb: [72, 60, 62] });
}

// ---- persons: one figure, each with its own head and clothing ----

const SKIN = '#f1c7a0';
const THUMB: Meta['thumb'] = [30, 34, 30];

interface Figure {
  /** Jacket or suit, trousers, boots. */
  suit: string;
  legs: string;
  boots?: string;
  /** Drawn over the torso (bands, vests, badges). */
  over?: string;
  /** The head: helmet, cap or hair, and the face's details. */
  head: string;
  /** The face is hidden (a lowered visor, a suit's hood). */
  noFace?: boolean;
  /** Drawn behind the head (hair, a neck curtain). */
  behind?: string;
}

function figure(f: Figure): string {
  const boots = f.boots ?? INK;
  return `  <rect x="16" y="108" width="13" height="74" rx="4" fill="${f.legs}" stroke="${INK}" stroke-width="1.5" />
  <rect x="31" y="108" width="13" height="74" rx="4" fill="${f.legs}" stroke="${INK}" stroke-width="1.5" />
  <rect x="14" y="178" width="16" height="11" rx="3" fill="${boots}" />
  <rect x="30" y="178" width="16" height="11" rx="3" fill="${boots}" />
  <path d="M 12,44 Q 12,36 22,35 H 38 Q 48,36 48,44 L 44,112 H 16 Z" fill="${f.suit}" stroke="${INK}" stroke-width="1.5" />
  <path d="M 12,44 Q 5,44 5,54 L 4,104 H 12 Z M 48,44 Q 55,44 55,54 L 56,104 H 48 Z" fill="${f.suit}" stroke="${INK}" stroke-width="1.5" />
  <circle cx="8" cy="108" r="4.5" fill="${INK}" />
  <circle cx="52" cy="108" r="4.5" fill="${INK}" />
${f.over ?? ''}${f.behind ?? ''}  <rect x="25" y="28" width="10" height="9" fill="${SKIN}" />
  <circle cx="30" cy="21" r="11" fill="${SKIN}" stroke="${INK}" stroke-width="1.5" />
${f.noFace ? '' : `  <circle cx="26" cy="21" r="1.6" fill="${INK}" />\n  <circle cx="34" cy="21" r="1.6" fill="${INK}" />\n  <path d="M 26.5,26.5 Q 30,28.5 33.5,26.5" fill="none" stroke="${INK}" stroke-width="1.2" stroke-linecap="round" />\n`}${f.head}`;
}

/** Reflective bands of a turnout suit: yellow with a silver middle, across chest and arms. */
const turnoutBands = (y: number) =>
  [
    `  <path d="M 12.7,${y} H 47.3 M 4.8,${y} H 12 M 48,${y} H 55.2" stroke="#e8f000" stroke-width="6" />`,
    `  <path d="M 12.7,${y} H 47.3 M 4.8,${y} H 12 M 48,${y} H 55.2" stroke="#d9dde0" stroke-width="2" />`,
    `  <path d="M 16.5,150 H 28.5 M 31.5,150 H 43.5" stroke="#e8f000" stroke-width="5" />`
  ].join('\n') + '\n';

/** A fire helmet: dome with its comb, a neck curtain behind. */
const fireHelmet = (shell: string, stripes?: string, visorDown = false) =>
  `  <path d="M 16,20 C 16,7 23,3 30,3 C 37,3 44,7 44,20 L 45,24 H 15 Z" fill="${shell}" stroke="${INK}" stroke-width="1.5" />
  <path d="M 30,3.5 V 14" stroke="${INK}" stroke-width="2.5" stroke-opacity="0.45" />
${stripes ? `  <path d="M 16.4,16.5 C 22,14.5 38,14.5 43.6,16.5 M 17.6,11 C 22,9.5 38,9.5 42.4,11" fill="none" stroke="${stripes}" stroke-width="2.2" />\n` : ''}${
    visorDown
      ? `  <path d="M 17,22 H 43 V 29 Q 30,35 17,29 Z" fill="#c9a227" stroke="${INK}" stroke-width="1.5" />\n  <path d="M 21,24.5 H 28" stroke="#f7e7a1" stroke-width="1.5" stroke-linecap="round" />\n`
      : `  <path d="M 17,20 H 43" stroke="#9fc3e8" stroke-width="2.5" />\n`
  }`;
const neckCurtain = `  <path d="M 15,22 L 13,36 H 20 L 21,24 Z M 45,22 L 47,36 H 40 L 39,24 Z" fill="#2a2f3a" stroke="${INK}" stroke-width="1" />\n`;

const NAVY = '#1f2a44';

person(
  'firefighter-1',
  figure({
    suit: NAVY,
    legs: NAVY,
    over: turnoutBands(56),
    behind: neckCurtain,
    head: fireHelmet('#ffd000', undefined, true),
    noFace: true
  }),
  { thumb: THUMB }
);

person(
  'firefighter-2-eyes',
  figure({
    suit: NAVY,
    legs: NAVY,
    over:
      turnoutBands(82) +
      `  <path d="M 14,40 H 46 L 44,100 H 16 Z" fill="#e0201b" stroke="${INK}" stroke-width="1.5" />
  <path d="M 14.6,53 H 45.4" stroke="#ffffff" stroke-width="7" />
  <path d="M 24,40 L 30,48 L 36,40" fill="none" stroke="${INK}" stroke-width="1.5" />\n`,
    behind: neckCurtain,
    head: fireHelmet('#e0201b')
  }),
  { thumb: THUMB }
);

person(
  'firefighter-3-eyes',
  figure({
    suit: NAVY,
    legs: NAVY,
    over:
      turnoutBands(86) +
      `  <path d="M 14,40 H 46 L 44,100 H 16 Z" fill="#ffffff" stroke="${INK}" stroke-width="1.5" />\n` +
      checks(14, 40, 32, 8, 7.5, '#e0201b', '#ffffff').replace(/^/gm, '') +
      `  <path d="M 14,40 H 46 L 44,100 H 16 Z" fill="none" stroke="${INK}" stroke-width="1.5" />
  <path d="M 24,40 L 30,47 L 36,40 Z" fill="${NAVY}" />\n`,
    behind: neckCurtain,
    head: fireHelmet('#ffffff', INK)
  }),
  { thumb: THUMB }
);

// the chemical diver: a gas-tight suit whose hood closes over the head, a wide visor in it
person(
  'scba-chem',
  `  <rect x="14" y="104" width="15" height="78" rx="6" fill="#c6d500" stroke="${INK}" stroke-width="1.5" />
  <rect x="31" y="104" width="15" height="78" rx="6" fill="#c6d500" stroke="${INK}" stroke-width="1.5" />
  <rect x="12" y="176" width="18" height="13" rx="3" fill="${INK}" />
  <rect x="30" y="176" width="18" height="13" rx="3" fill="${INK}" />
  <path d="M 9,58 Q 2,60 2,70 L 3,104 H 12 Z M 51,58 Q 58,60 58,70 L 57,104 H 48 Z" fill="#c6d500" stroke="${INK}" stroke-width="1.5" />
  <circle cx="7.5" cy="108" r="5.5" fill="${INK}" />
  <circle cx="52.5" cy="108" r="5.5" fill="${INK}" />
  <path d="M 10,40 C 10,6 50,6 50,40 Q 54,50 52,70 L 46,112 H 14 L 8,70 Q 6,50 10,40 Z" fill="#c6d500" stroke="${INK}" stroke-width="1.5" />
  <path d="M 16,22 Q 16,12 30,12 Q 44,12 44,22 V 32 Q 44,40 30,40 Q 16,40 16,32 Z" fill="#bfe3f5" stroke="${INK}" stroke-width="2" />
  <path d="M 20,18 Q 24,15 28,15" fill="none" stroke="#ffffff" stroke-width="2" stroke-linecap="round" />
  <circle cx="26" cy="26" r="1.6" fill="${INK}" />
  <circle cx="34" cy="26" r="1.6" fill="${INK}" />
  <circle cx="30" cy="35" r="3" fill="#3d3f42" />
  <path d="M 10,48 Q 30,54 50,48" fill="none" stroke="#8a9400" stroke-width="2" />
  <path d="M 23,50 H 37 V 63 H 23 Z" fill="#ff6d00" stroke="${INK}" stroke-width="1.2" />
  <path d="M 30,52 L 35.5,61 H 24.5 Z" fill="#ffffff" />\n`,
  { thumb: THUMB }
);

// the paramedic: no helmet, her hair tied back; green jacket, yellow shoulders, star of life
person(
  'paramedic-white-female-eyes',
  figure({
    suit: '#1d6b3a',
    legs: '#1d6b3a',
    over: `  <path d="M 12,44 Q 12,36 22,35 H 38 Q 48,36 48,44 L 47.6,50 H 12.4 Z" fill="#f2e600" stroke="${INK}" stroke-width="1.2" />
  <path d="M 12.6,50 H 47.4 M 4.8,62 H 12 M 48,62 H 55.2" stroke="#d9dde0" stroke-width="3" />
  <circle cx="30" cy="57" r="6.5" fill="#ffffff" stroke="${INK}" stroke-width="1" />
  <g transform="translate(30 57) scale(0.85)" fill="#1f5fd6"><rect x="-1.8" y="-6" width="3.6" height="12" /><rect x="-1.8" y="-6" width="3.6" height="12" transform="rotate(60)" /><rect x="-1.8" y="-6" width="3.6" height="12" transform="rotate(120)" /></g>
  <path d="M 16.5,150 H 28.5 M 31.5,150 H 43.5" stroke="#f2e600" stroke-width="5" />\n`,
    behind: `  <path d="M 18,24 C 14,4 46,4 42,24 L 41,34 H 19 Z" fill="#6b3d1f" stroke="${INK}" stroke-width="1.2" />
  <circle cx="30" cy="6" r="5" fill="#6b3d1f" stroke="${INK}" stroke-width="1.2" />\n`,
    head: `  <path d="M 19.2,20 C 19,11 24,9.5 30,9.5 C 36,9.5 41,11 40.8,20 C 37,15 23,15 19.2,20 Z" fill="#6b3d1f" />\n`
  }),
  { thumb: THUMB }
);

// the police officer: peaked cap with a chequered band, yellow vest with a chequered band
person(
  'police-officer-eyes',
  figure({
    suit: '#16213a',
    legs: '#16213a',
    over:
      `  <path d="M 14,40 H 46 L 44,104 H 16 Z" fill="#f2e600" stroke="${INK}" stroke-width="1.5" />\n` +
      checks(14.4, 54, 31.2, 2, 5.2, '#1a3fae', '#ffffff') +
      `  <path d="M 24,40 L 30,47 L 36,40 Z" fill="#16213a" />\n`,
    head: `  <path d="M 15,14 Q 14,5 30,4 Q 46,5 45,14 Z" fill="#16213a" stroke="${INK}" stroke-width="1.5" />\n${checks(17, 12, 26, 1, 4.33, '#1a3fae', '#ffffff')}  <path d="M 17,16.5 Q 30,22 43,16.5" fill="none" stroke="${INK}" stroke-width="3.5" stroke-linecap="round" />
  <circle cx="30" cy="8.5" r="2.6" fill="#e6c34a" stroke="${INK}" stroke-width="0.8" />\n`
  }),
  { thumb: THUMB }
);

// the industrial worker: white hard hat with a brim all round, orange overalls with silver braces
person(
  'factory-worker-white-male-eyes',
  figure({
    suit: '#ff6d00',
    legs: '#ff6d00',
    over: `  <path d="M 21,36 V 70 M 39,36 V 70 M 12.8,70 H 47.2 M 4.8,70 H 12 M 48,70 H 55.2" stroke="#e3e7ea" stroke-width="4.5" />
  <path d="M 16.5,150 H 28.5 M 31.5,150 H 43.5" stroke="#e3e7ea" stroke-width="4.5" />
  <rect x="33" y="46" width="9" height="10" fill="#ffffff" stroke="${INK}" stroke-width="1" />\n`,
    head: `  <path d="M 17,15 C 17,4 43,4 43,15 Z" fill="#f7f7f7" stroke="${INK}" stroke-width="1.5" />
  <path d="M 30,5 V 15" stroke="#c9ced3" stroke-width="3" />
  <path d="M 11,16 H 49 Q 49,19.5 45,19.5 H 15 Q 11,19.5 11,16 Z" fill="#f7f7f7" stroke="${INK}" stroke-width="1.5" />\n`
  }),
  { thumb: THUMB }
);

// the security guard: bare-headed, short hair; black jacket over a white shirt and tie
person(
  'security-guard-eyes',
  figure({
    suit: '#202124',
    legs: '#202124',
    over: `  <path d="M 23,35 L 30,62 L 37,35 Z" fill="#ffffff" stroke="${INK}" stroke-width="1" />
  <path d="M 28.4,38 H 31.6 L 32.4,54 L 30,58 L 27.6,54 Z" fill="#c62828" />
  <path d="M 4.8,52 H 12 M 48,52 H 55.2" stroke="#e3e7ea" stroke-width="4" />
  <rect x="37" y="52" width="8" height="6" rx="1" fill="#e6c34a" />\n`,
    head: `  <path d="M 19,20 C 18,9 23,8.5 30,8.5 C 37,8.5 42,9 41,20 C 39,14 21,14 19,20 Z" fill="#2b2b2b" stroke="${INK}" stroke-width="1" />\n`
  }),
  { thumb: THUMB }
);
