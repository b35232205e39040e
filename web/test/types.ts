// Compiled (not run) by types.test.mjs against index.d.ts: what a
// TypeScript user writes must type-check, and wrong uses must not.
import loadTorvik, { BODY_ARRAYS, OPERATIONS, OperationName, Scene, Torvik } from '../index.js';

async function use(): Promise<number> {
  const torvik: Torvik = await loadTorvik();
  const scene: Scene = torvik.createScene({ gravity: [0, -9.81, 0], sleeping: false });
  scene.addPlane(0, 1, 1);
  scene.addQuad([[0, 0, 0], [0, 0, 1], [1, 0, 1], [1, 0, 0]]);
  scene.addPlate([[0, 1, 0], [1, 1, 0], [1, 1, 1], [0, 1, 1]], [0, 1, 0], 1, 1);
  const id: number = scene.addBox({ size: [1, 2, 3], position: [0, 5, 0], orientation: [0, 0, 0, 1] });
  scene.step(1 / 60);
  const contacts: number = scene.lastStep.contacts;
  torvik.createScene({ stepper: 'drivers' }).dispose();
  // @ts-expect-error: no such stepper
  torvik.createScene({ stepper: 'fast' });
  const p: Float64Array = scene.positions();
  const s: Int32Array = scene.array('bodyState');
  const v: Float64Array = scene.array('bodyVerts');
  scene.setVelocity(id, [1, 0, 0]);
  scene.removeBody(id);
  const demo = torvik.makeDemoScene({ boxes: 10, seed: 3 });
  const ptr = torvik.malloc(56);
  torvik.ops.GetQFromVec(ptr, ptr + 32);
  torvik.free(ptr);
  // @ts-expect-error: no such operation
  torvik.ops.NoSuchOperation(0);
  // @ts-expect-error: GetQFromVec takes two addresses
  torvik.ops.GetQFromVec(ptr);
  const everyName: Record<OperationName, unknown> = torvik.ops;
  const corner: number = (scene.statics()[0] as { corners: number[][] }).corners[3][2];
  // @ts-expect-error: a Vec3 has three numbers
  scene.setVelocity(id, [1, 1]);
  // @ts-expect-error: no such body array
  scene.array('bodyColour');
  // @ts-expect-error: a size has three numbers, not a string
  scene.addBox({ size: 'big' });
  void everyName;
  return corner + contacts + p[0] + s[0] + v[0] + demo.bodyCount + BODY_ARRAYS.length + OPERATIONS.length + scene.time;
}
void use;
