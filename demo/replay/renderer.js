// The 3-D view that the replay page and the playground share: lights,
// shadows, the static geometry, one instanced box per body with dark edges,
// and a camera orbiting the scene (drag to orbit, wheel to zoom). Both pages
// carry this text inside them and import it as a module; three.js is passed
// in, so the text imports nothing.
//
//   const { box, focus } = boundsOf(THREE, statics, startPositions, endPositions);
//   const view = createView(THREE, canvas, { statics, box, focus, onClick });
//   view.setBodies(sizes, n);        // edge lengths, 3 per body
//   view.setPoses(pos, q, n);        // 3 and 4 per body
//   view.render();
//
// Statics are the kit's shapes: { kind: 'plane', axis, side, coord } or
// { kind: 'plate' | 'quad', corners, normal: [3 numbers] }, the corners as
// four points (the package's statics()) or 12 numbers (the replay's).
const flatCorners = (c) => (Array.isArray(c[0]) ? c.flat() : c);

// Positions further out than this, or than twice the walls' and ramps'
// extent (a box that left the scene), do not count toward the framing.
const FAR = 60;

// The extent of a run: box holds the walls, ramps and every given position,
// focus the walls, ramps and the positions where the boxes end up. Level
// pieces do not count: a floor may reach far beyond the action.
export function boundsOf(THREE, statics, start, end) {
  const box = new THREE.Box3();
  const v = new THREE.Vector3();
  for (const s of statics) {
    if (s.kind === 'plane' || Math.abs(s.normal[1]) > 0.99) continue;
    for (let k = 0; k < 4; ++k) box.expandByPoint(v.fromArray(flatCorners(s.corners), 3 * k));
  }
  const focus = box.clone();
  const far = Math.max(FAR, box.isEmpty() ? 0 : 2 * box.getSize(v).length());
  for (const [points, both] of [
    [end, true],
    [start, false],
  ]) {
    for (let i = 0; i + 2 < points.length; i += 3) {
      v.set(points[i], points[i + 1], points[i + 2]);
      if (Math.abs(v.x) < far && Math.abs(v.y) < far && Math.abs(v.z) < far) {
        box.expandByPoint(v);
        if (both) focus.expandByPoint(v);
      }
    }
  }
  if (box.isEmpty()) box.set(new THREE.Vector3(-5, 0, -5), new THREE.Vector3(5, 5, 5));
  if (focus.isEmpty()) focus.copy(box);
  return { box, focus };
}

export function createView(THREE, canvas, { statics, box, focus, onClick = null }) {
  const renderer = new THREE.WebGLRenderer({
    canvas,
    antialias: true,
    preserveDrawingBuffer: true,
  });
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = THREE.PCFSoftShadowMap;

  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x1d2330);

  // The camera looks at the focus, raised to the middle height of the whole
  // box (where a pour starts high above the pit, its top stays in view), and
  // stands back far enough to see the whole box.
  const centre = focus.getCenter(new THREE.Vector3());
  centre.y = Math.max(centre.y, box.getCenter(new THREE.Vector3()).y);
  const radius = Math.max(4, box.getSize(new THREE.Vector3()).length() / 2);
  scene.fog = new THREE.Fog(0x1d2330, 4 * radius, 9 * radius);

  scene.add(new THREE.HemisphereLight(0xdde6ff, 0x3a3026, 1.1));
  const sun = new THREE.DirectionalLight(0xffffff, 2.2);
  sun.position.set(centre.x + radius * 0.6, centre.y + radius * 1.4, centre.z + radius * 0.8);
  sun.target.position.copy(centre);
  sun.castShadow = true;
  sun.shadow.mapSize.set(2048, 2048);
  const sh = sun.shadow.camera;
  sh.left = -radius;
  sh.right = radius;
  sh.top = radius;
  sh.bottom = -radius;
  sh.near = 0.1;
  sh.far = radius * 5;
  sun.shadow.bias = -0.0005;
  scene.add(sun, sun.target);

  // Static geometry.
  const materials = {
    floor: new THREE.MeshStandardMaterial({
      color: 0x59606e,
      roughness: 0.95,
      side: THREE.DoubleSide,
    }),
    wall: new THREE.MeshStandardMaterial({
      color: 0x9aa7bd,
      roughness: 0.7,
      side: THREE.DoubleSide,
      transparent: true,
      opacity: 0.5,
      depthWrite: false,
    }),
    ramp: new THREE.MeshStandardMaterial({
      color: 0xb08a5a,
      roughness: 0.8,
      side: THREE.DoubleSide,
    }),
  };
  function quadMesh(c, normal) {
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.Float32BufferAttribute(c, 3));
    g.setIndex([0, 1, 2, 0, 2, 3]);
    g.computeVertexNormals();
    const up = Math.abs(normal[1]);
    const mat = up > 0.99 ? materials.floor : up > 0.2 ? materials.ramp : materials.wall;
    const m = new THREE.Mesh(g, mat);
    if (mat === materials.floor) {
      // A metre grid on level ground.
      const bb = new THREE.Box3().setFromBufferAttribute(g.getAttribute('position'));
      const size = Math.ceil(Math.max(bb.max.x - bb.min.x, bb.max.z - bb.min.z));
      const grid = new THREE.GridHelper(size, size, 0x7a8292, 0x6a7282);
      grid.position.set((bb.min.x + bb.max.x) / 2, bb.max.y + 0.003, (bb.min.z + bb.max.z) / 2);
      grid.material.transparent = true;
      grid.material.opacity = 0.35;
      m.userData.grid = grid;
    }
    m.receiveShadow = true;
    m.castShadow = mat !== materials.floor;
    const edges = new THREE.LineSegments(
      new THREE.EdgesGeometry(g),
      new THREE.LineBasicMaterial({ color: 0x2b3140 }),
    );
    m.add(edges);
    return m;
  }
  for (const s of statics) {
    if (s.kind === 'plane') {
      const ax = s.axis,
        i = (ax + 1) % 3,
        j = (ax + 2) % 3,
        e = radius * 2.5;
      const c = [];
      for (const [di, dj] of [
        [-1, -1],
        [1, -1],
        [1, 1],
        [-1, 1],
      ]) {
        const p = [0, 0, 0];
        p[ax] = s.coord;
        p[i] = centre.getComponent(i) + di * e;
        p[j] = centre.getComponent(j) + dj * e;
        c.push(...p);
      }
      const normal = [0, 0, 0];
      normal[ax] = s.side;
      const m = quadMesh(c, normal);
      scene.add(m);
      if (m.userData.grid) scene.add(m.userData.grid);
    } else {
      const m = quadMesh(flatCorners(s.corners), s.normal);
      scene.add(m);
      if (m.userData.grid) scene.add(m.userData.grid);
    }
  }

  // Boxes: one instanced unit cube, scaled per body, a colour per body, and
  // dark edges that keep boxes in a pile apart (up to a few thousand boxes).
  const boxGeometry = new THREE.BoxGeometry(1, 1, 1);
  const boxMaterial = new THREE.MeshStandardMaterial({ roughness: 0.55, metalness: 0.05 });
  const edgeGeometry = new THREE.EdgesGeometry(boxGeometry);
  const edgeMaterial = new THREE.LineBasicMaterial({
    color: 0x1b1f29,
    transparent: true,
    opacity: 0.55,
  });
  let mesh = null,
    outlines = [],
    sizes = [],
    count = 0;
  function setBodies(newSizes, n) {
    // A copy: the playground passes a view of wasm memory, which detaches
    // when that memory grows.
    sizes = Float64Array.from(newSizes);
    count = n;
    if (!mesh || mesh.instanceMatrix.count < n) {
      if (mesh) {
        scene.remove(mesh);
        mesh.dispose();
      }
      const capacity = Math.max(n, mesh ? 2 * mesh.instanceMatrix.count : n, 1);
      mesh = new THREE.InstancedMesh(boxGeometry, boxMaterial, capacity);
      mesh.castShadow = true;
      mesh.receiveShadow = true;
      const colour = new THREE.Color();
      for (let i = 0; i < capacity; ++i) {
        colour.setHSL((i * 0.618034) % 1, 0.62, 0.56);
        mesh.setColorAt(i, colour);
      }
      mesh.instanceColor.needsUpdate = true;
      scene.add(mesh);
    }
    mesh.count = n;
    const wanted = n <= 3000 ? n : 0;
    while (outlines.length < wanted) {
      const line = new THREE.LineSegments(edgeGeometry, edgeMaterial);
      line.matrixAutoUpdate = false;
      outlines.push(line);
      scene.add(line);
    }
    while (outlines.length > wanted) scene.remove(outlines.pop());
  }

  const m4 = new THREE.Matrix4(),
    pos = new THREE.Vector3(),
    quat = new THREE.Quaternion(),
    scl = new THREE.Vector3();
  function setPoses(p, q, n = count) {
    for (let i = 0; i < n; ++i) {
      pos.set(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
      quat.set(q[4 * i], q[4 * i + 1], q[4 * i + 2], q[4 * i + 3]).normalize();
      scl.set(sizes[3 * i], sizes[3 * i + 1], sizes[3 * i + 2]);
      mesh.setMatrixAt(i, m4.compose(pos, quat, scl));
      if (i < outlines.length) {
        outlines[i].matrix.copy(m4);
        outlines[i].matrixWorldNeedsUpdate = true;
      }
    }
    mesh.instanceMatrix.needsUpdate = true;
    mesh.computeBoundingSphere();
  }

  // Camera on a sphere around the scene's centre. A press that moves less
  // than a few pixels before it is let go is a click, not a drag.
  const camera = new THREE.PerspectiveCamera(45, 1, 0.1, Math.max(400, 20 * radius));
  const orbit = { theta: 0.35, phi: 1.1, dist: radius * 2 };
  function placeCamera() {
    const sp = Math.sin(orbit.phi);
    camera.position.set(
      centre.x + orbit.dist * sp * Math.sin(orbit.theta),
      centre.y + orbit.dist * Math.cos(orbit.phi),
      centre.z + orbit.dist * sp * Math.cos(orbit.theta),
    );
    camera.lookAt(centre);
  }
  let dragging = null;
  canvas.addEventListener('pointerdown', (e) => {
    dragging = { x: e.clientX, y: e.clientY, moved: 0 };
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener('pointerup', (e) => {
    const click = dragging && dragging.moved < 5;
    dragging = null;
    if (click && onClick) onClick(e.clientX, e.clientY);
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!dragging) return;
    const dx = e.clientX - dragging.x,
      dy = e.clientY - dragging.y;
    orbit.theta -= dx * 0.006;
    orbit.phi = Math.min(1.52, Math.max(0.12, orbit.phi - dy * 0.006));
    dragging = { x: e.clientX, y: e.clientY, moved: dragging.moved + Math.abs(dx) + Math.abs(dy) };
  });
  canvas.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      orbit.dist = Math.min(radius * 8, Math.max(2, orbit.dist * Math.exp(e.deltaY * 0.001)));
    },
    { passive: false },
  );

  function resize() {
    const w = window.innerWidth,
      h = window.innerHeight;
    renderer.setSize(w, h, false);
    camera.aspect = w / Math.max(1, h);
    camera.updateProjectionMatrix();
  }
  window.addEventListener('resize', resize);
  resize();

  // The ray from the camera through a point of the canvas (client pixels),
  // and the first box or piece of geometry it meets (null for none).
  const caster = new THREE.Raycaster();
  function ray(clientX, clientY) {
    const r = canvas.getBoundingClientRect();
    const ndc = new THREE.Vector2(
      ((clientX - r.left) / r.width) * 2 - 1,
      -((clientY - r.top) / r.height) * 2 + 1,
    );
    placeCamera();
    camera.updateMatrixWorld();
    caster.setFromCamera(ndc, camera);
    const hit = caster.intersectObjects(scene.children, false).find((h) => h.object.isMesh);
    return {
      origin: caster.ray.origin.clone(),
      direction: caster.ray.direction.clone(),
      point: hit ? hit.point.clone() : null,
    };
  }

  function render() {
    placeCamera();
    renderer.render(scene, camera);
  }

  function dispose() {
    renderer.dispose();
  }

  return {
    scene,
    camera,
    renderer,
    orbit,
    centre,
    radius,
    setBodies,
    setPoses,
    render,
    ray,
    dispose,
    isDragging: () => dragging !== null,
  };
}
