// Puts the reference viewer's script into the page that `redocly build-docs`
// wrote, in place of the tag that loads it from a CDN, so that the page loads
// nothing from elsewhere:   node inline-viewer.mjs PAGE.html VIEWER.js
import { readFileSync, writeFileSync } from "node:fs";

const [pagePath, viewerPath] = process.argv.slice(2);
const page = readFileSync(pagePath, "utf8");
const viewer = readFileSync(viewerPath, "utf8");
const tag = /<script src="https:\/\/cdn\.redocly\.com\/redoc\/v[0-9.]+\/bundles\/redoc\.standalone\.js"><\/script>/;
if (!tag.test(page)) {
  console.error(`inline-viewer: ${pagePath} has no viewer script tag to replace`);
  process.exit(1);
}
if (/<\/script/i.test(viewer)) {
  console.error(`inline-viewer: ${viewerPath} holds "</script" and can't be inlined as it is`);
  process.exit(1);
}
writeFileSync(pagePath, page.replace(tag, () => `<script>${viewer}</script>`));
