// The playground: the kit's scene stepped in the page by the WebAssembly
// package, drawn by the replay page's renderer. Every piece travels inside
// the page as module text and is loaded from a blob URL: nothing is fetched.
//
// The pointer asks the scene what it is on (rayCast): a click throws a box
// at it, a drag that starts on a box pulls that box along on a spring (a
// force toward the pointer, applied before every step), a drag elsewhere
// orbits. A box flashes where it hits something faster than FLASH_SPEED
// (the Begin events of each step). Save keeps the scene as bytes; Rewind
// loads them back.
//
// For tests the page exposes window.torvikFrames (frames drawn),
// window.torvikSteps (steps of the current scene), window.torvikBodies,
// window.torvikContacts (contacts of the last step), window.torvikImpacts
// (impacts flashed in this scene), window.torvikGrabbed (the index of the
// box held, or -1), window.torvikSaved (the step count of the snapshot, or
// -1), window.torvikScene (its name), window.torvikReady, window.torvikError,
// and window.torvikScreenOf(index) (where a box is on the screen, in client
// pixels), window.torvikPickAt(x, y) (the index of the box the pointer
// would pick there, or -1) and window.torvikPositionOf(index).
window.torvikFrames = 0;
window.torvikSteps = 0;
window.torvikBodies = 0;
window.torvikContacts = 0;
window.torvikImpacts = 0;
window.torvikGrabbed = -1;
window.torvikSaved = -1;
window.torvikScene = '';
window.torvikReady = false;

const DT = 1 / 120; // the kit's step
const STEPS_PER_TICK = 2; // two steps per tick of 1/60 s: 60 Hz
const TICK = DT * STEPS_PER_TICK;
const FLASH_SPEED = 2.5; // m/s of approach that makes an impact flash
const FLASH_TIME = 0.35; // s the flash takes to fade
// The grab's spring, per kg: stiffness (1/s^2) and damping (1/s) of the
// pulled point, and the largest pull (m/s^2) it may give.
const GRAB_STIFFNESS = 150,
  GRAB_DAMPING = 18,
  GRAB_MOST = 80;

function showError(message) {
  window.torvikError = String(message);
  const el = document.getElementById('error');
  el.textContent = 'The playground cannot run: ' + message;
  el.style.display = 'block';
}

function blobUrl(text) {
  return URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
}

function text(id) {
  return document.getElementById(id).textContent;
}

// Module texts whose relative imports are pointed at other blob URLs.
function linked(source, links) {
  let out = source;
  for (const [from, url] of Object.entries(links)) {
    out = out
      .split(`'${from}'`)
      .join(JSON.stringify(url))
      .split(`"${from}"`)
      .join(JSON.stringify(url));
  }
  return blobUrl(out);
}

async function loadModules() {
  const coreUrl = blobUrl(text('three-core'));
  const THREE = await import(linked(text('three-module'), { './three.core.js': coreUrl }));
  const renderer = await import(blobUrl(text('torvik-renderer')));
  const wasmUrl = blobUrl(text('torvik-wasm'));
  const pkg = await import(linked(text('torvik-package'), { './dist/torvik_wasm.js': wasmUrl }));
  return { THREE, renderer, torvik: await pkg.loadTorvik(), Scene: pkg.Scene };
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
      s.addBox({
        size: [1, 0.6, 1],
        position: [0, 0.3 + 0.6 * i, 0],
        density: 400,
        restitution: 0.1,
        friction: 0.6,
      });
    return s;
  },

  // Rows of seven down to one, a little apart.
  pyramid: (torvik) => {
    const s = torvik.createScene();
    s.addPlane(0, 1, +1);
    const rows = 7,
      w = 0.8,
      gap = 0.02;
    for (let r = 0; r < rows; ++r) {
      for (let k = 0; k < rows - r; ++k) {
        const x = (k - (rows - r - 1) / 2) * (w + gap);
        s.addBox({
          size: [w, w, w],
          position: [x, w / 2 + r * w, 0],
          density: 400,
          restitution: 0.1,
          friction: 0.6,
        });
      }
    }
    return s;
  },

  // A ramp of 25 degrees: boxes of rising friction slide (or not) onto the floor.
  slope: (torvik) => {
    const s = torvik.createScene();
    s.addPlane(0, 1, +1);
    const a = (25 * Math.PI) / 180,
      len = 8,
      half = 2.5;
    const x0 = (-len * Math.cos(a)) / 2,
      x1 = -x0,
      y1 = len * Math.sin(a);
    // Rising toward -x: counter-clockwise seen from above the ramp.
    s.addQuad(
      [
        [x1, 0, -half],
        [x0, y1, -half],
        [x0, y1, half],
        [x1, 0, half],
      ],
      [Math.sin(a), Math.cos(a), 0],
    );
    // Boxes tilted with the ramp (about z by -a), 1.5 m down from its top,
    // resting on it; friction 0.1 (slides) up to 0.7 (holds: tan 25 deg is 0.47).
    const q = [0, 0, -Math.sin(a / 2), Math.cos(a / 2)];
    const along = 1.5,
      h = 0.45;
    const px = x0 + along * Math.cos(a) + h * Math.sin(a);
    const py = y1 - along * Math.sin(a) + h * Math.cos(a);
    for (let k = 0; k < 5; ++k) {
      s.addBox({
        size: [0.9, 0.9, 0.7],
        position: [px, py + 0.01, -2 + k],
        orientation: q,
        density: 500,
        restitution: 0.1,
        friction: 0.1 + 0.15 * k,
      });
    }
    return s;
  },

  // A kinematic platform going to and fro under a few crates, beside a
  // static block.
  platform: (torvik) => {
    const s = torvik.createScene();
    s.addPlane(0, 1, +1);
    const deck = s.addBox({
      motion: 'kinematic',
      size: [3, 0.3, 3],
      position: [0, 1, 0],
      friction: 0.8,
    });
    s.addBox({ motion: 'static', size: [2, 2, 2], position: [0, 1, -4] });
    for (let k = 0; k < 4; ++k)
      s.addBox({
        size: [0.6, 0.6, 0.6],
        position: [-0.8 + 0.55 * k, 1.45 + 0.7 * (k % 2), 0.4 * (k % 2)],
        density: 400,
        restitution: 0.1,
        friction: 0.7,
      });
    // Before every step: where the deck is to be at the end of it.
    s.drive = (scene) => {
      const t = scene.time + DT;
      scene.moveKinematic(
        deck,
        [3 * Math.sin(0.8 * t), 1 + 0.5 * Math.sin(1.6 * t), 0],
        [0, 0, 0, 1],
        DT,
      );
    };
    return s;
  },

  // A wall of bricks in running bond, to knock over.
  wall: (torvik) => {
    const s = torvik.createScene();
    s.addPlane(0, 1, +1);
    const bw = 1.0,
      bh = 0.5,
      bd = 0.5,
      cols = 8,
      rows = 8,
      gap = 0.01;
    for (let r = 0; r < rows; ++r) {
      // Odd rows are shifted by half a brick and one brick shorter, so no
      // brick overhangs the row below.
      const shift = r % 2 ? (bw + gap) / 2 : 0;
      for (let k = 0; k < cols - (r % 2); ++k) {
        const x = (k - (cols - 1) / 2) * (bw + gap) + shift;
        s.addBox({
          size: [bw, bh, bd],
          position: [x, bh / 2 + r * bh, 0],
          orientation: [0, 0, 0, 1],
          density: 300,
          restitution: 0.05,
          friction: 0.7,
        });
      }
    }
    return s;
  },
};

async function main() {
  const { THREE, renderer, torvik, Scene } = await loadModules();
  const { boundsOf, createView } = renderer;

  const els = Object.fromEntries(
    [
      'scene',
      'play',
      'step',
      'reset',
      'save',
      'rewind',
      'stepMs',
      'bodies',
      'contacts',
      'resting',
      'impacts',
      'clock',
      'live',
    ].map((id) => [id, document.getElementById(id)]),
  );

  let scene = null,
    view = null,
    canvas = null,
    name = '',
    playing = true,
    drive = null;
  let stepMs = 0,
    acc = 0,
    last = null,
    saved = null;
  let grab = null; // the box held and where the pointer pulls it
  const flashes = new Map(); // slot -> { body, left (s) }

  // The ray from the camera through a point of the canvas (client pixels),
  // and what the scene has there first.
  const caster = new THREE.Raycaster();
  function pointerRay(clientX, clientY) {
    const r = canvas.getBoundingClientRect();
    caster.setFromCamera(
      new THREE.Vector2(
        ((clientX - r.left) / r.width) * 2 - 1,
        -((clientY - r.top) / r.height) * 2 + 1,
      ),
      view.camera,
    );
    return caster.ray;
  }
  function pick(clientX, clientY) {
    const { origin, direction } = pointerRay(clientX, clientY);
    const hit = scene.rayCast(origin.toArray(), direction.toArray());
    return { origin: origin.clone(), direction: direction.clone(), hit };
  }

  // A box thrown from just in front of the camera so that it reaches what
  // the pointer is on (or, over empty space, the point as far as the
  // camera's focus) in flight time distance / 14 m/s, gravity included.
  function throwAt(clientX, clientY) {
    const { origin, direction, hit } = pick(clientX, clientY);
    const from = origin.clone().addScaledVector(direction, 1.5);
    const to = hit
      ? new THREE.Vector3(...hit.point)
      : origin.clone().addScaledVector(direction, view.orbit.dist);
    const t = Math.max(0.2, from.distanceTo(to) / 14);
    const g = -9.81;
    const v = to.clone().sub(from).divideScalar(t);
    v.y -= (g * t) / 2;
    scene.addBox({
      size: [0.6, 0.6, 0.6],
      density: 700,
      position: [from.x, from.y, from.z],
      velocity: [v.x, v.y, v.z],
      angularVelocity: [1, 2, 0.5],
      restitution: 0.2,
      friction: 0.5,
    });
    view.setBodies(scene.sizes(), scene.bodyCount);
    draw();
  }

  // ---- the grab ----
  // A press on a dynamic box holds it (the renderer, which would orbit, does
  // not see the press); moving the pointer pulls the point pressed toward
  // the pointer's ray, on the plane through that point that faces the
  // camera. A press let go without moving is a click: it throws a box.
  const marker = new THREE.Mesh(
    new THREE.SphereGeometry(0.06, 16, 12),
    new THREE.MeshBasicMaterial({ color: 0xffd166 }),
  );
  const cord = new THREE.Line(
    new THREE.BufferGeometry().setFromPoints([new THREE.Vector3(), new THREE.Vector3()]),
    new THREE.LineBasicMaterial({ color: 0xffd166 }),
  );
  const qv = new THREE.Quaternion(),
    tv = new THREE.Vector3();

  function onPress(e) {
    if (e.target !== canvas || e.button !== 0) return;
    const { hit } = pick(e.clientX, e.clientY);
    if (!hit || !hit.body || scene.motion(hit.body) !== 'dynamic') return;
    e.stopImmediatePropagation();
    canvas.setPointerCapture(e.pointerId);
    // The point pressed, in the box's frame.
    const i = hit.index;
    const q = scene.orientations(),
      p = scene.positions();
    qv.set(q[4 * i], q[4 * i + 1], q[4 * i + 2], q[4 * i + 3]).invert();
    const local = new THREE.Vector3(...hit.point)
      .sub(tv.set(p[3 * i], p[3 * i + 1], p[3 * i + 2]))
      .applyQuaternion(qv);
    const normal = view.camera.getWorldDirection(new THREE.Vector3());
    grab = {
      body: hit.body,
      local,
      target: new THREE.Vector3(...hit.point),
      normal,
      plane: new THREE.Plane().setFromNormalAndCoplanarPoint(
        normal,
        new THREE.Vector3(...hit.point),
      ),
      x: e.clientX,
      y: e.clientY,
      moved: 0,
      pointer: e.pointerId,
    };
  }

  function onMove(e) {
    if (!grab || e.pointerId !== grab.pointer) return;
    grab.moved = Math.max(grab.moved, Math.abs(e.clientX - grab.x) + Math.abs(e.clientY - grab.y));
    if (grab.moved < 5) return;
    if (!marker.parent) view.scene.add(marker, cord);
    pointerRay(e.clientX, e.clientY).intersectPlane(grab.plane, grab.target);
  }

  function onRelease(e) {
    if (!grab || e.pointerId !== grab.pointer) return;
    const click = grab.moved < 5;
    release();
    if (click) throwAt(e.clientX, e.clientY);
  }

  function release() {
    grab = null;
    if (marker.parent) view.scene.remove(marker, cord);
  }

  window.addEventListener('pointerdown', onPress, true);
  window.addEventListener('pointermove', onMove, true);
  window.addEventListener('pointerup', onRelease, true);
  window.addEventListener(
    'pointercancel',
    (e) => {
      if (grab && e.pointerId === grab.pointer) release();
    },
    true,
  );

  // The held box's pressed point in the world, and its velocity there.
  function anchorOf(i) {
    const p = scene.positions(),
      q = scene.orientations(),
      v = scene.velocities(),
      w = scene.angularVelocities();
    const centre = new THREE.Vector3(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    const r = grab.local
      .clone()
      .applyQuaternion(qv.set(q[4 * i], q[4 * i + 1], q[4 * i + 2], q[4 * i + 3]).normalize());
    const spin = new THREE.Vector3(w[3 * i], w[3 * i + 1], w[3 * i + 2]);
    const velocity = new THREE.Vector3(v[3 * i], v[3 * i + 1], v[3 * i + 2]).add(spin.cross(r));
    return { point: centre.add(r), velocity };
  }

  // Before a step: the spring's pull on the held box, at the point pressed,
  // holding up its weight as well.
  function pull() {
    if (!grab || grab.moved < 5) return;
    const i = scene.indexOf(grab.body);
    if (i < 0) {
      release();
      return;
    }
    const { point, velocity } = anchorOf(i);
    const accel = grab.target
      .clone()
      .sub(point)
      .multiplyScalar(GRAB_STIFFNESS)
      .addScaledVector(velocity, -GRAB_DAMPING)
      .clampLength(0, GRAB_MOST);
    accel.y += 9.81;
    const m = scene.array('bodyMass')[i];
    scene.applyForce(grab.body, accel.multiplyScalar(m).toArray(), point.toArray());
  }

  // ---- impacts ----
  const base = new THREE.Color(),
    hot = new THREE.Color(0xfff3c4),
    mixed = new THREE.Color();
  function noteImpacts() {
    for (const e of scene.contactEvents()) {
      if (e.kind !== 'begin' || e.sensor || e.approachSpeed < FLASH_SPEED) continue;
      for (const body of [e.a, e.b]) {
        if (!body) continue;
        if (!flashes.has(body.slot)) window.torvikImpacts += 1;
        flashes.set(body.slot, { body, left: FLASH_TIME });
      }
    }
  }

  // Fades the flashes by wall seconds and colours the boxes (the renderer
  // colours box i by the golden angle: the colour it gets back).
  function showFlashes(wall) {
    const mesh = view.scene.children.find((o) => o.isInstancedMesh);
    if (!mesh) return;
    for (const [slot, f] of flashes) {
      const i = scene.indexOf(f.body);
      f.left -= wall;
      if (i < 0 || i >= mesh.count) {
        flashes.delete(slot);
        continue;
      }
      base.setHSL((i * 0.618034) % 1, 0.62, 0.56);
      if (f.left <= 0) {
        mesh.setColorAt(i, base);
        flashes.delete(slot);
      } else {
        mesh.setColorAt(i, mixed.copy(base).lerp(hot, f.left / FLASH_TIME));
      }
    }
    if (mesh.instanceColor) mesh.instanceColor.needsUpdate = true;
  }

  // ---- scenes ----
  function show(newScene) {
    if (scene) scene.dispose();
    scene = newScene;
    drive = scene.drive || drive;
    release();
    flashes.clear();
    view.setBodies(scene.sizes(), scene.bodyCount);
    // Fresh instance colours: setBodies keeps a mesh that is large enough.
    const mesh = view.scene.children.find((o) => o.isInstancedMesh);
    if (mesh) {
      for (let i = 0; i < mesh.instanceMatrix.count; ++i)
        mesh.setColorAt(i, base.setHSL((i * 0.618034) % 1, 0.62, 0.56));
      mesh.instanceColor.needsUpdate = true;
    }
  }

  function build(which) {
    if (view) view.dispose();
    // A fresh canvas, so that the old view's listeners go with the old one.
    const old = document.getElementById('view');
    canvas = old.cloneNode(false);
    old.replaceWith(canvas);
    name = which;
    const next = SCENES[which](torvik);
    const statics = next.statics();
    const start = Array.from(next.positions());
    // The pour is framed by its pit and ramp; the others by where their boxes
    // start, with room around them to see them fall.
    const { box, focus } = boundsOf(THREE, statics, start, which === 'pour' ? [] : start);
    if (which !== 'pour') {
      focus.copy(box);
      box.expandByScalar(3);
    }
    view = createView(THREE, canvas, { statics, box, focus, onClick: throwAt });
    drive = null;
    show(next);
    saved = null;
    els.rewind.disabled = true;
    acc = 0;
    window.torvikScene = which;
    window.torvikImpacts = 0;
    window.torvikSaved = -1;
    draw();
  }

  function tick() {
    const t0 = performance.now();
    for (let k = 0; k < STEPS_PER_TICK; ++k) {
      if (drive) drive(scene);
      pull();
      scene.step(DT);
      noteImpacts();
    }
    const ms = (performance.now() - t0) / STEPS_PER_TICK;
    stepMs = stepMs === 0 ? ms : stepMs * 0.9 + ms * 0.1;
  }

  function draw() {
    view.setPoses(scene.positions(), scene.orientations(), scene.bodyCount);
    if (grab && marker.parent) {
      const i = scene.indexOf(grab.body);
      if (i >= 0) {
        marker.position.copy(grab.target);
        cord.geometry.setFromPoints([anchorOf(i).point, grab.target]);
      }
    }
    els.stepMs.textContent = stepMs.toFixed(2);
    els.bodies.textContent = String(scene.bodyCount);
    els.contacts.textContent = String(scene.lastStep.contacts);
    els.resting.textContent = String(scene.restingCount);
    els.impacts.textContent = String(window.torvikImpacts);
    els.clock.textContent = scene.time.toFixed(2);
    els.live.innerHTML =
      `scene <b>${name}</b> &middot; ${scene.stepCount} steps of ${(DT * 1000).toFixed(2)} ms, ` +
      `${STEPS_PER_TICK} per frame at 60 Hz` +
      (saved
        ? ` &middot; saved at ${window.torvikSaved} (${(saved.length / 1024).toFixed(0)} kB)`
        : '');
    window.torvikSteps = scene.stepCount;
    window.torvikBodies = scene.bodyCount;
    window.torvikContacts = scene.lastStep.contacts;
    window.torvikGrabbed = grab && grab.moved >= 5 ? scene.indexOf(grab.body) : -1;
  }

  window.torvikPickAt = (x, y) => {
    const { hit } = pick(x, y);
    return hit && hit.body ? hit.index : -1;
  };
  window.torvikPositionOf = (i) => Array.from(scene.positions().subarray(3 * i, 3 * i + 3));
  window.torvikScreenOf = (i) => {
    const r = canvas.getBoundingClientRect();
    const v = new THREE.Vector3(...window.torvikPositionOf(i)).project(view.camera);
    return [r.left + ((v.x + 1) / 2) * r.width, r.top + ((1 - v.y) / 2) * r.height];
  };

  function setPlaying(p) {
    playing = p;
    els.play.textContent = p ? 'Pause' : 'Play';
  }
  els.play.addEventListener('click', () => setPlaying(!playing));
  els.step.addEventListener('click', () => {
    setPlaying(false);
    tick();
    draw();
  });
  els.reset.addEventListener('click', () => build(name));
  els.save.addEventListener('click', () => {
    saved = scene.save();
    window.torvikSaved = scene.stepCount;
    els.rewind.disabled = false;
    draw();
  });
  els.rewind.addEventListener('click', () => {
    if (!saved) return;
    const drove = drive;
    show(Scene.load(saved));
    drive = drove;
    acc = 0;
    draw();
  });
  els.scene.addEventListener('change', () => build(els.scene.value));
  window.addEventListener('keydown', (e) => {
    if (e.target instanceof HTMLSelectElement) return;
    if (e.code === 'Space') {
      e.preventDefault();
      els.play.click();
    }
    if (e.code === 'KeyS') els.step.click();
    if (e.code === 'KeyK') els.save.click();
    if (e.code === 'KeyR') els.rewind.click();
  });

  build(els.scene.value);

  function frame(now) {
    const wall = last === null ? 0 : Math.min(0.1, (now - last) / 1000);
    last = now;
    if (playing) {
      // Simulated time follows the clock at 60 ticks a second; a slow frame
      // catches up by at most a few ticks.
      acc = Math.min(acc + wall, 4 * TICK);
      while (acc >= TICK) {
        tick();
        acc -= TICK;
      }
    }
    draw();
    showFlashes(wall);
    view.render();
    window.torvikFrames += 1;
    window.torvikReady = true;
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
}

main().catch((e) => showError(e && e.message ? e.message : e));
