// Whether the engine composites the page on the GPU. Without it WebKit
// paints on the CPU and draws no backdrop blur; it then answers the 3-D
// transform media feature with false. Other engines do not know the
// feature, and composite.
export function composites(): boolean {
  return window.matchMedia?.("(-webkit-transform-3d)").matches ?? true;
}
