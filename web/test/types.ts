// Compiled (not run) by types.test.mjs against index.d.ts: what a
// TypeScript user writes must type-check, and wrong uses must not.
import loadTorvik, {
  BODY_ARRAYS,
  BodyId,
  ContactEvent,
  OPERATIONS,
  OperationName,
  OverlapHit,
  RayHit,
  Scene,
  SleepEvent,
  Torvik,
} from '../index.js';

async function use(): Promise<number> {
  const torvik: Torvik = await loadTorvik();
  const scene: Scene = torvik.createScene({ gravity: [0, -9.81, 0], sleeping: false });
  scene.addPlane(0, 1, 1);
  scene.addQuad([
    [0, 0, 0],
    [0, 0, 1],
    [1, 0, 1],
    [1, 0, 0],
  ]);
  scene.addPlate(
    [
      [0, 1, 0],
      [1, 1, 0],
      [1, 1, 1],
      [0, 1, 1],
    ],
    [0, 1, 0],
    1,
    1,
  );
  const id: BodyId = scene.addBox({
    size: [1, 2, 3],
    position: [0, 5, 0],
    orientation: [0, 0, 0, 1],
  });
  const platform = scene.addBox({ motion: 'kinematic', layer: 2, mask: 0xffff, sensor: false });
  // @ts-expect-error: no such motion
  scene.addBox({ motion: 'floating' });
  scene.moveKinematic(platform, [1, 0, 0], [0, 0, 0, 1], 1 / 60);
  scene.applyForce(id, [0, 10, 0]);
  scene.applyForce(id, [0, 10, 0], [0, 5.5, 0]);
  scene.applyTorque(id, [0, 1, 0]);
  scene.applyImpulse(id, [1, 0, 0], [0, 5, 0]);
  scene.setPose(id, [0, 5, 0], [0, 0, 0, 1]);
  // @ts-expect-error: a handle, not an index
  scene.applyImpulse(0, [1, 0, 0]);
  scene.step(1 / 60);
  const events: ContactEvent[] = scene.contactEvents();
  const hitSomething: boolean = events.some(
    (e) => e.kind === 'begin' && e.a.equals(id) && e.b === null,
  );
  const sleeps: SleepEvent[] = scene.sleepEvents();
  const hit: RayHit | null = scene.rayCast([0, 10, 0], [0, -1, 0]);
  const hitIndex: number = hit && hit.body ? scene.indexOf(hit.body) : -1;
  const along: RayHit[] = scene.rayCastAll([0, 10, 0], [0, -1, 0], 20, 1);
  const over: OverlapHit[] = scene.overlapBox([0, 5, 0], [1, 1, 1]);
  const again: BodyId = scene.idOf(0);
  const same: boolean = again === id && scene.contains(new BodyId(id.slot, id.generation));
  const bytes: Uint8Array = scene.save();
  const loaded: Scene = Scene.load(bytes);
  loaded.dispose();
  void [hitSomething, sleeps, hitIndex, along, over, same];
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
  return (
    corner +
    contacts +
    p[0] +
    s[0] +
    v[0] +
    demo.bodyCount +
    BODY_ARRAYS.length +
    OPERATIONS.length +
    scene.time
  );
}
void use;
