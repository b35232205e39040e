/* One unit box falling for one second under gravity, 60 steps. */
#include <stdio.h>
#include "torvik.h"

int main(void) {
    int state[1] = {0}, deferCount[1] = {0}, deferFlag[1], contactCount[1];
    double contactPos[3], normals[3], pushes[3], prevPos[3], prevQ[4], verts[24];
    /* A unit cube of mass 1 has moment of inertia 1 * (1 + 1) / 12 = 1/6 about each central axis,
       hence the 6s; changing the mass or the edges means changing them too. */
    double drag[1] = {0}, mass[1] = {1}, invInertia[9] = {6, 0, 0, 0, 6, 0, 0, 0, 6};
    double pos[3] = {0, 0, 0}, vel[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, angVel[3] = {0, 0, 1};
    double gravity[3] = {0, -9.8, 0}, wind[3] = {0, 0, 0};
    /* Corners C0 to C7 relative to the centre, x, y, z each. */
    double local[24] = {-.5, -.5, -.5, -.5, .5, -.5, .5, .5, -.5, .5, -.5, -.5,
                        -.5, -.5, .5,  -.5, .5, .5,  .5, .5, .5,  .5, -.5, .5};
    /* Each call gets the same arrays, so motion carries over between steps; 1.0 avoids integer
       division, which would give 0. */
    for (int step = 0; step < 60; ++step)
        TorvikPreCalculationOfBox(1.0 / 60, gravity, wind, 1, state, deferCount, deferFlag,
                                  contactCount, contactPos, normals, pushes, drag, drag, drag,
                                  pos, mass, vel, q, invInertia, angVel, prevPos, prevQ, local,
                                  verts);
    printf("after 1 s: y = %.3f, vy = %.3f, corner C0 = (%.3f, %.3f, %.3f)\n", pos[1], vel[1],
           verts[0], verts[1], verts[2]);
    return 0;
}
