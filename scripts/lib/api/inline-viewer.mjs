// Puts the reference viewer's script into the page that `redocly build-docs`
// wrote, in place of the tag that loads it from a CDN, so that the page loads
// nothing from elsewhere:   node inline-viewer.mjs PAGE.html VIEWER.js
// The viewer's attribution stays; only its logo, which it would fetch from the
// same CDN, is drawn from a small picture in the page instead.
import { readFileSync, writeFileSync } from "node:fs";

const [pagePath, viewerPath] = process.argv.slice(2);
const page = readFileSync(pagePath, "utf8");
let viewer = readFileSync(viewerPath, "utf8");
const tag = /<script src="https:\/\/cdn\.redocly\.com\/redoc\/v[0-9.]+\/bundles\/redoc\.standalone\.js"><\/script>/;
if (!tag.test(page)) {
  console.error(`inline-viewer: ${pagePath} has no viewer script tag to replace`);
  process.exit(1);
}
const remoteLogo = '"https://cdn.redoc.ly/redoc/logo-mini.svg"';
const localLogo = JSON.stringify("data:image/svg+xml," + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="60" height="14">' +
  '<text x="0" y="11" font-family="sans-serif" font-size="11" fill="#333">Redocly</text></svg>'));
if (!viewer.includes(remoteLogo)) {
  console.error(`inline-viewer: ${viewerPath} no longer names ${remoteLogo}; check what it loads`);
  process.exit(1);
}
viewer = viewer.replaceAll(remoteLogo, localLogo);
if (/<\/script/i.test(viewer)) {
  console.error(`inline-viewer: ${viewerPath} holds "</script" and can't be inlined as it is`);
  process.exit(1);
}
writeFileSync(pagePath, page.replace(tag, () => `<script>${viewer}</script>`));
