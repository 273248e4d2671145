// Copyright (c) 2026 the Tolvane developers. MIT licence.
// Bundles the page: node build.mjs MODULE.js MODULE.wasm OUT_DIR
//   The Worker's script is the module's loader, its binary (base64) and
//   worker.js with the zip writer, in one string; app.js carries that string
//   and starts the Worker from it as a Blob. OUT_DIR then holds the page
//   whole: index.html, app.js and style.css.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [moduleJs, moduleWasm, outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node build.mjs MODULE.js MODULE.wasm OUT_DIR');
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const common = { bundle: true, minify: true, write: false, target: 'es2020', legalComments: 'none', logLevel: 'warning' };

const worker = await build({ ...common, entryPoints: [join(here, 'worker.js')], format: 'iife' });
const workerSource =
  readFileSync(moduleJs, 'utf8') +
  `\nconst TOLVANE_WASM=${JSON.stringify(readFileSync(moduleWasm).toString('base64'))};\n` +
  worker.outputFiles[0].text;

const app = await build({
  ...common,
  entryPoints: [join(here, 'app.js')],
  format: 'iife',
  define: { WORKER_SOURCE: JSON.stringify(workerSource) },
});

mkdirSync(outDir, { recursive: true });
const licence = '/* Tolvane archive page. Copyright (c) 2026 the Tolvane developers. MIT licence.\n' +
  ' * Bundles client-zip (MIT, David Junger) and the Emscripten runtime (MIT). */\n';
writeFileSync(join(outDir, 'app.js'), licence + app.outputFiles[0].text);
for (const name of ['index.html', 'style.css']) copyFileSync(join(here, name), join(outDir, name));
