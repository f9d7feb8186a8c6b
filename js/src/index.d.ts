// Types of quorvalith-fx. Every effect works in place on RGBA bytes (ImageData's layout: R, G, B, A
// per pixel, straight alpha unless told otherwise) and returns its image; the bytes are converted to
// and from the library's premultiplied pixel words (alpha in bits 24-31, then red, green, blue)
// around each call or chain. Settings are checked against the
// effect catalogue: a wrong type throws TypeError, a value out of range RangeError, both naming the
// argument. Colours are pixel words 0xAARRGGBB or the strings "#RRGGBB" and "#AARRGGBB".

export interface RgbaImage {
    data: Uint8ClampedArray | Uint8Array;
    width: number;
    height: number;
}

export type Color = number | string;

export interface GaussianBlurOptions { sigma?: number }
export interface BloomOptions { threshold?: number; intensity?: number; sigma?: number; tint_color?: Color }
export interface ToneMapAcesOptions { exposure?: number }
export interface ChromaticAberrationOptions { amount_x?: number; amount_y?: number; angle?: number }
export interface VignetteOptions { strength?: number; radius?: number; softness?: number; vignette_color?: Color }
export interface FilmGrainOptions { amount?: number; seed?: number }
export interface ColorGradeOptions { brightness?: number; contrast?: number; saturation?: number; gamma?: number }
export interface ScanlinesOptions { spacing?: number; intensity?: number }
export interface GlitchDisplacementOptions { band_count?: number; max_shift?: number; seed?: number }
export interface DropShadowOptions { offset_x?: number; offset_y?: number; sigma?: number; shadow_color?: Color }
export interface BoxBlurIntegralOptions { box_radius?: number }

export interface EffectOptions {
    gaussian_blur: GaussianBlurOptions;
    bloom: BloomOptions;
    tone_map_aces: ToneMapAcesOptions;
    chromatic_aberration: ChromaticAberrationOptions;
    vignette: VignetteOptions;
    film_grain: FilmGrainOptions;
    color_grade: ColorGradeOptions;
    scanlines: ScanlinesOptions;
    glitch_displacement: GlitchDisplacementOptions;
    drop_shadow: DropShadowOptions;
    integral_image: Record<string, never>;
    box_blur_integral: BoxBlurIntegralOptions;
}

/** Each effect's name in the C interface. */
export type EffectFullName = keyof EffectOptions;

/** The short aliases the catalogue gives (qfx and the package take either). */
export interface EffectAliases {
    blur: "gaussian_blur";
    box_blur: "box_blur_integral";
    integral: "integral_image";
    glow: "bloom";
    shadow: "drop_shadow";
    aces: "tone_map_aces";
    grade: "color_grade";
    grain: "film_grain";
    chroma: "chromatic_aberration";
    glitch: "glitch_displacement";
}

/** An effect's name or its alias. */
export type EffectName = EffectFullName | keyof EffectAliases;

/** The full name an effect name or alias stands for. */
export type FullName<E extends EffectName> = E extends keyof EffectAliases ? EffectAliases[E] : E;

/** How an image's bytes hold alpha: "straight" (ImageData, the default) is premultiplied on the way
 *  into the library and back out exactly as qfx does it; "premultiplied" data passes as it is. */
export type Alpha = "straight" | "premultiplied";

export interface CallOptions {
    alpha?: Alpha;
}

export interface ChainOptions extends CallOptions {
    /** An image of the same size to receive the result, leaving `image` unchanged. */
    target?: RgbaImage;
}

/** Summed-area tables of R, G and B: (width + 1) x (height + 1) entries in rows, exact as doubles. */
export interface IntegralTables {
    r: Float64Array;
    g: Float64Array;
    b: Float64Array;
    width: number;
    height: number;
}

/** One step of a chain: `params` are the settings of the effect `effect` names. */
export type ChainStep<E extends EffectName = EffectName> = E extends EffectName
    ? { effect: E; params?: EffectOptions[FullName<E>] }
    : never;

export interface CatalogueParam {
    name: string;
    type: "real" | "integer" | "seed" | "color" | "flag" | "path";
    default: number | boolean | string | undefined;
    /** Typical range (real, integer): sliders end here. */
    min?: number;
    max?: number;
    /** What the library defines and the package accepts (real, integer). */
    accept?: { min: number; max: number; minExclusive: boolean };
    /** Colours: "rgb" (alpha unused) or "argb". */
    channels?: "rgb" | "argb";
    meaning: string;
    unit?: string;
    /** true for arguments of the C function; false for options of a host such as qfx's `grow`. */
    library: boolean;
}

export interface CatalogueEffect {
    name: EffectFullName;
    alias: string | null;
    summary: string;
    /** How the C function takes the image. */
    call: "in_place" | "source_to_destination" | "tables";
    /** What the C function returns for rejected arguments; memory it cannot obtain is -2 where this is 0. */
    rejectedStatus: 0 | -1;
    /** The names of the C function's arguments after the image, in order. */
    signature: string[];
    params: CatalogueParam[];
}

export interface Catalogue { effects: CatalogueEffect[] }

export type Variant = "portable" | "simd128";

export interface Qfx {
    readonly catalogue: Catalogue;
    /** Which module runs: both give the same words. */
    readonly variant: Variant;
    gaussian_blur<T extends RgbaImage>(image: T, options?: GaussianBlurOptions, call?: CallOptions): T;
    bloom<T extends RgbaImage>(image: T, options?: BloomOptions, call?: CallOptions): T;
    tone_map_aces<T extends RgbaImage>(image: T, options?: ToneMapAcesOptions, call?: CallOptions): T;
    chromatic_aberration<T extends RgbaImage>(image: T, options?: ChromaticAberrationOptions, call?: CallOptions): T;
    vignette<T extends RgbaImage>(image: T, options?: VignetteOptions, call?: CallOptions): T;
    film_grain<T extends RgbaImage>(image: T, options?: FilmGrainOptions, call?: CallOptions): T;
    color_grade<T extends RgbaImage>(image: T, options?: ColorGradeOptions, call?: CallOptions): T;
    scanlines<T extends RgbaImage>(image: T, options?: ScanlinesOptions, call?: CallOptions): T;
    glitch_displacement<T extends RgbaImage>(image: T, options?: GlitchDisplacementOptions, call?: CallOptions): T;
    /** In place, or into `out` (same size, or { target, alpha }) leaving `image` unchanged. */
    drop_shadow<T extends RgbaImage>(image: RgbaImage, options?: DropShadowOptions, out?: T | ChainOptions): T;
    /** The tables of the premultiplied words (straight alpha converted first, as qfx does). */
    integral_image(image: RgbaImage, call?: CallOptions): IntegralTables;
    box_blur_integral<T extends RgbaImage>(image: T, options?: BoxBlurIntegralOptions, call?: CallOptions): T;
    /** One effect by name (or its short alias). */
    apply<T extends RgbaImage, E extends EffectName>(image: T, effect: E, options?: EffectOptions[FullName<E>], call?: CallOptions): T;
    /** Effects in order on one image, converted to words once each way, in place or into `target`
     *  (same size, `image` then unchanged); nothing is written on an error, and a bad step throws
     *  naming it ("chain[1] vignette: ..."). The tables of the last integral_image step, if any. */
    applyChain(image: RgbaImage, chain: readonly ChainStep[], options?: RgbaImage | ChainOptions): IntegralTables | undefined;
    /** Bytes the module's allocator holds: 0 between calls. */
    heapInUse(): number;
    /** The threads a call's bands run on: 1 unless made by instantiateThreads. */
    readonly workers: number;
    /** Checked steps (from the chain's { effect, params }, as the package resolves them) on
     *  premultiplied pixel words of width x height, copied into the module once; onStep(i, view)
     *  sees the words after step i (valid during the call only). Returns the last step's words. */
    runChainWords(words: Uint32Array, width: number, height: number,
                  steps: ReadonlyArray<{ effect: EffectFullName; values: Record<string, number> }>,
                  onStep?: (index: number, words: Uint32Array) => void): Uint32Array;
    /** The module's exports (tq_fx_* on pixel words in its memory, malloc, free, memory). */
    readonly raw: WebAssembly.Exports & { memory: WebAssembly.Memory };
}

export const catalogue: Catalogue;
export const variants: Variant[];
/** The shared instance of the best variant the engine runs, compiled on the first call. */
export function load(): Promise<Qfx>;
/** A new instance with a memory of its own; the best variant unless one is named. */
export function instantiate(variant?: Variant): Promise<Qfx>;
/** A helper thread for instantiateThreads in a browser: `data` goes to the helper, which calls
 *  bandHelper(data, ready) (the source of bandHelperSource); `started` settles once it is ready. */
export type SpawnHelper = (data: unknown) => { started: Promise<unknown>; stop: () => void };
/** An instance whose calls run the parallel library's bands on `workers` threads sharing the
 *  module's memory (Node: worker threads; browsers: helpers from `spawn`, the calling thread a
 *  worker of a cross-origin isolated page), with the serial words; an ordinary instance where memory
 *  cannot be shared or for one worker. `close()` stops the threads. */
export function instantiateThreads(workers: number, spawn?: SpawnHelper): Promise<Qfx & { close(): void }>;
export function parseColor(text: string): number | null;

/** A PNG file decoded without a canvas, as qfx reads it: straight RGBA bytes (palettes and grey
 *  expanded, tRNS as alpha, 16-bit samples scaled as libpng's png_set_scale_16), no gamma or colour
 *  profile applied; `iccp` is the profile chunk's data, if any. Rejects a damaged file. */
export interface DecodedPng extends RgbaImage {
    data: Uint8ClampedArray;
    iccp: Uint8Array | null;
    translucent: boolean;
}
export function decodePng(bytes: Uint8Array | ArrayBuffer): Promise<DecodedPng>;
/** An 8-bit PNG (RGB when opaque, else RGBA) of straight RGBA bytes, the profile chunk's data kept. */
export function encodePng(data: Uint8Array | Uint8ClampedArray, width: number, height: number, iccp?: Uint8Array | null): Promise<Uint8Array>;
export function isPng(bytes: Uint8Array): boolean;
export function formatColor(word: number): string;
