"""Test cases shared by several test modules: one plasma model of each kind
(Stark widths of tenths of a nm at their densities) and one instrument of each
kind, with the element ratios they use."""
import _corvane as c

RATIOS = {"Ca": 0.6, "Na": 0.4}


def make_model(kind, scale=1.0):
    """One model of each kind; `scale` perturbs its temperatures."""
    if kind == "lte":
        return c.LTEModel(RATIOS, 9000.0 * scale, 1e23, 1e-3)
    if kind == "layers":
        return c.LTELayers([RATIOS, {"Ca": 0.3, "Na": 0.7}], [7000.0 * scale, 10000.0 * scale],
                           [5e22, 1e23], [2e-3, 1e-3])
    if kind == "shared":
        return c.LTESharedLayers(RATIOS, [7000.0 * scale, 10000.0 * scale], [5e22, 1e23], [2e-3, 1e-3])
    if kind == "time":
        return c.LTETimeIntegrated(RATIOS, 11000.0 * scale, 7000.0 * scale, 2e-6, 1e23, 2e22, 3e-6,
                                   1e-3, 2e-3, 4e-6, 5e-6, 4)
    if kind == "twotime":
        return c.LTETwoTime(RATIOS, 11000.0 * scale, 1e23, 1e-3, 7500.0 * scale, 3e22, 2e-3, 0.3)
    raise ValueError(kind)


def make_instrument(kind):
    if kind == "generic":
        return c.GenericSpectrometer(0.02, 0.005)
    if kind == "sloping":
        return c.SlopingSpectrometer(1e-4, 0.02)
    if kind == "chemcam":
        inst = c.ChemCam()
        inst.scale_vio = 1.3
        inst.scale_visnir = 0.8
        return inst
    if kind == "aryelle":
        return c.Aryelle()
    raise ValueError(kind)


MODELS = ["lte", "layers", "shared", "time", "twotime"]
INSTRUMENTS = ["generic", "sloping", "chemcam", "aryelle"]
