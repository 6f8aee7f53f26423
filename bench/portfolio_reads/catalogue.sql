-- The catalogue of the gallery benchmarks, in one INSERT: :images images (psql -v images=N), an
-- hour apart, each with 3 to 6 tags; two images in three carry one or two categorised tags
-- (category:value), the rest of the tags are plain words. One image in 4 also carries "forest", a common word beside
-- the categorised "nature:forest"; one in 300 "infrared" and one in 500 "tilt-shift", for the
-- selective searches. Repeatable: the random choices are seeded.
SELECT setseed(0.42) \g /dev/null

WITH vocabulary AS (
  SELECT ARRAY['color:red', 'color:green', 'color:blue', 'color:black', 'color:white',
               'color:gold', 'color:silver', 'color:pink',
               'nature:forest', 'nature:ocean', 'nature:mountain', 'nature:desert',
               'nature:river', 'nature:meadow',
               'style:portrait', 'style:candid', 'style:studio', 'style:vintage', 'style:minimal',
               'event:wedding', 'event:birthday', 'event:graduation', 'event:corporate']
           AS categorised,
         ARRAY['sunset', 'smile', 'family', 'couple', 'outdoor', 'indoor', 'bride', 'groom',
               'flowers', 'cake', 'dance', 'laugh', 'hands', 'rings', 'dress', 'suit', 'kids',
               'dog', 'cat', 'beach', 'city', 'night', 'light', 'shadow', 'bokeh', 'closeup',
               'wide', 'monochrome', 'golden-hour', 'rain', 'snow', 'autumn', 'spring', 'summer',
               'winter', 'coffee', 'books', 'music', 'travel', 'friends']
           AS plain
)
INSERT INTO images (url, thumbnail_url, tag_names, created_at)
SELECT 'http://127.0.0.1:4569/velmoria/portfolio/' || key || '.jpg',
       'http://127.0.0.1:4569/velmoria/portfolio/' || key || '_thumb.jpg',
       tags,
       uploaded
FROM (
  SELECT i,
         timestamptz '2025-01-01 00:00:00+00' + i * interval '1 hour' AS uploaded,
         -- The image key: the upload time in nanoseconds, as an upload makes it. Its digits
         -- below the second vary as a clock's do (taken from a digest of i rather than from
         -- random(), so that the tags drawn below stay those of earlier runs); keys of whole
         -- seconds would all share their runs of zeros.
         ((extract(epoch FROM timestamptz '2025-01-01 00:00:00+00')::bigint + i * 3600) * 1000000000
           + ('x' || substr(md5(i::text), 1, 8))::bit(32)::bigint % 1000000000)::text AS key,
         ARRAY(
           SELECT CASE
                    WHEN i % 3 <> 0 AND j <= 1 + i % 2
                      THEN categorised[1 + floor(random() * array_length(categorised, 1))::int]
                    ELSE plain[1 + floor(random() * array_length(plain, 1))::int]
                  END
           FROM generate_series(1, 3 + (i * 7) % 4) AS j
         ) || CASE WHEN i % 4 = 2 THEN ARRAY['forest'] ELSE '{}' END
           || CASE WHEN i % 300 = 7 THEN ARRAY['infrared'] ELSE '{}' END
           || CASE WHEN i % 500 = 11 THEN ARRAY['tilt-shift'] ELSE '{}' END AS tags
  FROM generate_series(1, :images) AS i, vocabulary
) AS seeded;
