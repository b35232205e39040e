// The playground: the kit's scene stepped in the page by the WebAssembly
// package, drawn by the replay page's renderer. Every piece travels inside
// the page as module text and is loaded from a blob URL: nothing is fetched.
//
// For tests the page exposes window.torvikFrames (frames drawn),
// window.torvikSteps (steps of the current scene), window.torvikBodies,
// window.torvikContacts (contacts of the last step),
// window.torvikScene (its name), window.torvikReady and window.torvikError.
window.torvikFrames = 0;
window.torvikSteps = 0;
window.torvikBodies = 0;
window.torvikContacts = 0;
window.torvikScene = '';
window.torvikReady = false;

const DT = 1 / 120;          // the kit's step
const STEPS_PER_TICK = 2;    // two steps per tick of 1/60 s: 60 Hz
const TICK = DT * STEPS_PER_TICK;

function showError(message) {
  window.torvikError = String(message);
  const el = document.getElementById('error');
  el.textContent = 'The playground cannot run: ' + message;
  el.style.display = 'block';
}

function blobUrl(text) {
  return URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
}

function text(id) { return document.getElementById(id).textContent; }

// Module texts whose relative imports are pointed at other blob URLs.
function linked(source, links) {
  let out = source;
  for (const [from, url] of Object.entries(links)) {
    out = out.split(`'${from}'`).join(JSON.stringify(url)).split(`"${from}"`).join(JSON.stringify(url));
  }
  return blobUrl(out);
}

async function loadModules() {
  const coreUrl = blobUrl(text('three-core'));
  const THREE = await import(linked(text('three-module'), { './three.core.js': coreUrl }));
  const renderer = await import(blobUrl(text('torvik-renderer')));
  const wasmUrl = blobUrl(text('torvik-wasm'));
  const pkg = await import(linked(text('torvik-package'), { './dist/torvik_wasm.js': wasmUrl }));
  return { THREE, renderer, torvik: await pkg.loadTorvik() };
}

// ---- the scenes ----

const SCENES = {
  // The demo's pour: boxes of mixed sizes down a railed ramp into a pit.
  pour: (torvik) => torvik.makeDemoScene({ boxes: 100, seed: 1 }),

  // Ten crates, one on the other.
  stack: (torvik) => {
    const s = torvik.createScene();
    s.addPlane(0, 1, +1);
    for (let i = 0; i < 10; ++i)
      s.addBox({ size: [1, 0.6, 1], position: [0, 0.3 + 0.6 * i, 0], density: 400, restitution: 0.1, friction: 0.6 });
    return s;
  },

  // Rows of seven down to one, a little apart.
  pyramid: (torvik) => {
    const s = torvik.createScene();
    s.addPlane(0, 1, +1);
    const rows = 7, w = 0.8, gap = 0.02;
    for (let r = 0; r < rows; ++r) {
      for (let k = 0; k < rows - r; ++k) {
        const x = (k - (rows - r - 1) / 2) * (w + gap);
        s.addBox({ size: [w, w, w], position: [x, w / 2 + r * w, 0], density: 400, restitution: 0.1, friction: 0.6 });
      }
    }
    return s;
  },

  // A ramp of 25 degrees: boxes of rising friction slide (or not) onto the floor.
  slope: (torvik) => {
    const s = torvik.createScene();
    s.addPlane(0, 1, +1);
    const a = 25 * Math.PI / 180, len = 8, half = 2.5;
    const x0 = -len * Math.cos(a) / 2, x1 = -x0, y1 = len * Math.sin(a);
    // Rising toward -x: counter-clockwise seen from above the ramp.
    s.addQuad([[x1, 0, -half], [x0, y1, -half], [x0, y1, half], [x1, 0, half]],
              [Math.sin(a), Math.cos(a), 0]);
    // Boxes tilted with the ramp (about z by -a), 1.5 m down from its top,
    // resting on it; friction 0.1 (slides) up to 0.7 (holds: tan 25 deg is 0.47).
    const q = [0, 0, -Math.sin(a / 2), Math.cos(a / 2)];
    const along = 1.5, h = 0.45;
    const px = x0 + along * Math.cos(a) + h * Math.sin(a);
    const py = y1 - along * Math.sin(a) + h * Math.cos(a);
    for (let k = 0; k < 5; ++k) {
      s.addBox({ size: [0.9, 0.9, 0.7], position: [px, py + 0.01, -2 + k], orientation: q,
                 density: 500, restitution: 0.1, friction: 0.1 + 0.15 * k });
    }
    return s;
  },

  // A wall of bricks in running bond, to knock over.
  wall: (torvik) => {
    const s = torvik.createScene();
    s.addPlane(0, 1, +1);
    const bw = 1.0, bh = 0.5, bd = 0.5, cols = 8, rows = 8, gap = 0.01;
    for (let r = 0; r < rows; ++r) {
      // Odd rows are shifted by half a brick and one brick shorter, so no
      // brick overhangs the row below.
      const shift = r % 2 ? (bw + gap) / 2 : 0;
      for (let k = 0; k < cols - r % 2; ++k) {
        const x = (k - (cols - 1) / 2) * (bw + gap) + shift;
        s.addBox({ size: [bw, bh, bd], position: [x, bh / 2 + r * bh, 0], orientation: [0, 0, 0, 1],
                   density: 300, restitution: 0.05, friction: 0.7 });
      }
    }
    return s;
  },
};

async function main() {
  const { THREE, renderer, torvik } = await loadModules();
  const { boundsOf, createView } = renderer;

  const els = Object.fromEntries(['scene', 'play', 'step', 'reset', 'stepMs', 'bodies', 'contacts', 'resting', 'clock', 'live']
    .map((id) => [id, document.getElementById(id)]));

  let scene = null, view = null, name = '', playing = true;
  let stepMs = 0, acc = 0, last = null;

  // A box thrown from just in front of the camera so that it reaches what
  // the pointer is on (or, over empty space, the point as far as the
  // camera's focus) in flight time distance / 14 m/s, gravity included.
  function throwAt(clientX, clientY) {
    const { origin, direction, point } = view.ray(clientX, clientY);
    const from = origin.clone().addScaledVector(direction, 1.5);
    const to = point || origin.clone().addScaledVector(direction, view.orbit.dist);
    const t = Math.max(0.2, from.distanceTo(to) / 14);
    const g = -9.81;
    const v = to.clone().sub(from).divideScalar(t);
    v.y -= g * t / 2;
    scene.addBox({ size: [0.6, 0.6, 0.6], density: 700, position: [from.x, from.y, from.z],
                   velocity: [v.x, v.y, v.z], angularVelocity: [1, 2, 0.5], restitution: 0.2, friction: 0.5 });
    view.setBodies(scene.sizes(), scene.bodyCount);
    draw();
  }

  function build(which) {
    if (scene) scene.dispose();
    if (view) view.dispose();
    // A fresh canvas, so that the old view's listeners go with the old one.
    const old = document.getElementById('view');
    const canvas = old.cloneNode(false);
    old.replaceWith(canvas);
    name = which;
    scene = SCENES[which](torvik);
    const statics = scene.statics();
    const start = Array.from(scene.positions());
    // The pour is framed by its pit and ramp; the others by where their boxes
    // start, with room around them to see them fall.
    const { box, focus } = boundsOf(THREE, statics, start, which === 'pour' ? [] : start);
    if (which !== 'pour') {
      focus.copy(box);
      box.expandByScalar(3);
    }
    view = createView(THREE, canvas, { statics, box, focus, onClick: throwAt });
    view.setBodies(scene.sizes(), scene.bodyCount);
    acc = 0;
    window.torvikScene = which;
    draw();
  }

  function tick() {
    const t0 = performance.now();
    for (let k = 0; k < STEPS_PER_TICK; ++k) scene.step(DT);
    const ms = (performance.now() - t0) / STEPS_PER_TICK;
    stepMs = stepMs === 0 ? ms : stepMs * 0.9 + ms * 0.1;
  }

  function draw() {
    view.setPoses(scene.positions(), scene.orientations(), scene.bodyCount);
    els.stepMs.textContent = stepMs.toFixed(2);
    els.bodies.textContent = String(scene.bodyCount);
    els.contacts.textContent = String(scene.lastStep.contacts);
    els.resting.textContent = String(scene.restingCount);
    els.clock.textContent = scene.time.toFixed(2);
    els.live.innerHTML = `scene <b>${name}</b> &middot; ${scene.stepCount} steps of ${(DT * 1000).toFixed(2)} ms, ` +
                         `${STEPS_PER_TICK} per frame at 60 Hz`;
    window.torvikSteps = scene.stepCount;
    window.torvikBodies = scene.bodyCount;
    window.torvikContacts = scene.lastStep.contacts;
  }

  function setPlaying(p) { playing = p; els.play.textContent = p ? 'Pause' : 'Play'; }
  els.play.addEventListener('click', () => setPlaying(!playing));
  els.step.addEventListener('click', () => { setPlaying(false); tick(); draw(); });
  els.reset.addEventListener('click', () => build(name));
  els.scene.addEventListener('change', () => build(els.scene.value));
  window.addEventListener('keydown', (e) => {
    if (e.target instanceof HTMLSelectElement) return;
    if (e.code === 'Space') { e.preventDefault(); els.play.click(); }
    if (e.code === 'KeyS') els.step.click();
  });

  build(els.scene.value);

  function frame(now) {
    const wall = last === null ? 0 : Math.min(0.1, (now - last) / 1000);
    last = now;
    if (playing) {
      // Simulated time follows the clock at 60 ticks a second; a slow frame
      // catches up by at most a few ticks.
      acc = Math.min(acc + wall, 4 * TICK);
      while (acc >= TICK) { tick(); acc -= TICK; }
    }
    draw();
    view.render();
    window.torvikFrames += 1;
    window.torvikReady = true;
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
}

main().catch((e) => showError(e && e.message ? e.message : e));
