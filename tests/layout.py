"""How a drawn figure is laid out, as a reader sees it: the texts that run
past its edges, and the blank bands above and below everything drawn."""
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.transforms import Bbox


def drawn_boxes(fig):
    """The boxes of everything drawn: each axes with its labels, ticks and
    title, and the figure's own texts (its suptitle)."""
    if not hasattr(fig.canvas, "get_renderer"):  # a Figure() of its own, as the program draws
        FigureCanvasAgg(fig)
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    boxes = [ax.get_tightbbox(renderer) for ax in fig.axes if ax.get_visible()]
    boxes += [t.get_window_extent(renderer) for t in fig.texts if t.get_visible() and t.get_text()]
    return boxes


def clipped(fig):
    """The boxes that run past the figure's edges (by more than a pixel)."""
    edge = fig.bbox
    return [b for b in drawn_boxes(fig)
            if b.x0 < edge.x0 - 1 or b.y0 < edge.y0 - 1 or b.x1 > edge.x1 + 1 or b.y1 > edge.y1 + 1]


def blank_bands(fig):
    """(above, below): the blank heights, in inches, between the figure's
    edges and what is drawn."""
    union = Bbox.union(drawn_boxes(fig))
    return (fig.bbox.y1 - union.y1) / fig.dpi, (union.y0 - fig.bbox.y0) / fig.dpi
